/*
 * Turns a validation-information XML file into a parsed validator: initialize reads the algorithm
 * name, createValidator maps it to a concrete type, and that validator parses the same file; any
 * failure yields null and frees whatever was made.
 */
#include "core/validation/ValidatorFactory.h"

#include "core/validation/MD5Validator.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

ValidatorFactory::ValidatorFactory() : logger(new quil::Logger("JRX", "", "Download", "JRX", "ValidatorFactory")) {}

ValidatorFactory::~ValidatorFactory() {
    delete logger;
}

ValidatorBase* ValidatorFactory::initialize(const std::string& path) {
    std::string name;
    {
        // Scoping the parser to this block destroys it before the validator reads the same path.
        XMLParser xml;
        if (!xml.initWithXMLPath(path)) return nullptr;
        if (!xml.stringValueForXQuery("//validationInfo/algorithm", name)) return nullptr;
    }
    ValidatorBase* validator = createValidator(name);
    if (!validator) return nullptr;
    if (!validator->parseValidationInfo(path)) {
        logger->warn(nullptr, "Validator could not be initialized");
        delete validator;
        return nullptr;
    }
    return validator;
}

ValidatorBase* ValidatorFactory::createValidator(const std::string& name) {
    if (name == MD5Validator::kAlgorithmName) return new MD5Validator();
    logger->warn(nullptr, "Validator type (%s) is not defined", name.c_str());
    return nullptr;
}
