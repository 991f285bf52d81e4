// Log lines of the package download manager: each goes through the logger
// that PDMLogger holds and is skipped while it holds none. Safe from any
// thread once the logger is set (it is set before handles are made).
#pragma once

#include "pdm/assets/PDMLogger.h"
#include "util/Logger.h"

#define PDM_LOG_PLAIN(level, ...)                                                              \
    do {                                                                                       \
        quil::Logger* pdmLog_ = ::tarvo::PackageDownloadManager::PDMLogger::instance()->get(); \
        if (pdmLog_) pdmLog_->level(__VA_ARGS__);                                              \
    } while (0)

#define PDM_TRACE(...) PDM_LOG_PLAIN(trace, __VA_ARGS__)
#define PDM_INFO(...) PDM_LOG_PLAIN(info, __VA_ARGS__)
// Warn and error lines carry a tag first.
#define PDM_WARN(tag, ...) PDM_LOG_PLAIN(warn, tag, __VA_ARGS__)
#define PDM_ERROR(tag, ...) PDM_LOG_PLAIN(error, tag, __VA_ARGS__)
