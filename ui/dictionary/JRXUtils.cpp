#include "ui/dictionary/JRXUtils.h"

#include <algorithm>

JRXUtils::JRXUtils() : buffer(), dictionary(nullptr) {}

JRXUtils::~JRXUtils() {
    dictionary = nullptr;
}

bool JRXUtils::loadDictionary() {
    return true;
}

void JRXUtils::getLocalizedString(const std::string& key, std::string& out) {
    const size_t eq = key.find('=');
    out = (eq == std::string::npos) ? std::string() : key.substr(eq + 1);
}

std::string JRXUtils::replacePlaceholder(std::string& message, const std::string& value, const std::string& name) {
    const size_t p = message.find("@#" + name);
    if (p == std::string::npos) return message;
    const size_t q = message.find("@#", p + 1);
    if (q == std::string::npos) return message;
    const size_t end = std::min(q + 2, message.size());
    message.erase(p, end - p);
    message.insert(p, value);
    return message;
}
