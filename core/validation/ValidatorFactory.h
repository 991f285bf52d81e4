// ValidatorFactory: makes the validator that a validation-information file
// names.
//
// Thread safety: one thread at a time per factory; separate factories are
// independent.
#ifndef JRX_CORE_VALIDATION_VALIDATORFACTORY_H
#define JRX_CORE_VALIDATION_VALIDATORFACTORY_H

#include <string>

#include "core/validation/ValidatorBase.h"

class ValidatorFactory {
public:
    ValidatorFactory();
    virtual ~ValidatorFactory();
    ValidatorFactory(const ValidatorFactory&) = delete;
    ValidatorFactory& operator=(const ValidatorFactory&) = delete;

    // A new validator that has parsed the validation information at `path`,
    // owned by the caller; null when the file cannot be read, names no known
    // algorithm or does not parse.
    virtual ValidatorBase* initialize(const std::string& path);

    // A new, empty validator for the algorithm `name`, owned by the caller;
    // null for an unknown name.
    virtual ValidatorBase* createValidator(const std::string& name);

private:
    quil::Logger* logger;
};

#endif
