// Test support: a logger that keeps every line it is given, for tests that
// check what the code under test logged. Lines may be logged from several
// threads; reading `lines` directly is for after the logging is done.
// Include from test code only (the test must link the util library).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "util/Logger.h"

namespace testsupport {

class RecordingLogger : public quil::Logger {
public:
    // How a line is kept: "<level>|<extra2>|<text>", "<level> <text>" or
    // "<level> <extra2>: <text>".
    enum class Format { LevelExtraText, LevelText, LevelComponentText };

    explicit RecordingLogger(Format format = Format::LevelExtraText) : quil::Logger("TEST"), format_(format) {}

    void vlog(int level, const char*, const char* extra2, const char* format, va_list args) override {
        char text[4096];
        vsnprintf(text, sizeof text, format, args);
        std::string line = std::to_string(level);
        const std::string extra = extra2 ? extra2 : "";
        switch (format_) {
            case Format::LevelExtraText:
                line += "|" + extra + "|" + text;
                break;
            case Format::LevelText:
                line += std::string(" ") + text;
                break;
            case Format::LevelComponentText:
                line += " " + extra + ": " + text;
                break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back(line);
    }

    // True when a kept line is exactly `line`.
    bool has(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }

    // True when a kept line holds `text` anywhere.
    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Every kept line, each followed by a newline (for failure messages).
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }

    std::vector<std::string> lines;

private:
    const Format format_;
    mutable std::mutex mutex_;
};

}  // namespace testsupport
