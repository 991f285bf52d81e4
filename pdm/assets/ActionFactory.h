// Makes an action from its XML element (format in ActionBase.h). Each asset
// holds its own factory.
//
// Thread safety: no state; one call at a time per factory is enough.
#pragma once

#include <memory>
#include <string>

#include "pdm/assets/ActionBase.h"

namespace tarvo {
namespace PackageDownloadManager {

class ActionFactory {
public:
    ActionFactory() = default;
    virtual ~ActionFactory();

    // The action described by actionXml, initialised from it and owned by the
    // caller; null for text that is not XML, a missing or unknown name, or an
    // action whose initialisation failed.
    virtual std::unique_ptr<ActionBase> create(const std::string& actionXml);
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
