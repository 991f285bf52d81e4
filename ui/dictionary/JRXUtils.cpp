/*
 * Loads one locale's translated texts and answers lookups from them. loadDictionary() copies the
 * built-in locale list, lets getBestMatchingLocales() reorder it by the user's languages, and
 * reads the front locale's file. If that file cannot be read, it reads en_US instead. The file is
 * read whole and bounded, then parsed into the owned quarn::Dictionary. loadedLocale_ records
 * success and loadFailure_ records the reason for failure. The set* calls must come before
 * loadDictionary(), since it reads the folder, languages and logger they set.
 */
#include "ui/dictionary/JRXUtils.h"

#include <fcntl.h>

#include <algorithm>
#include <sstream>

#include "platform/Bundle.h"
#include "platform/RegularFile.h"
#include "platform/TextEncoding.h"
#include "platform/UserLanguages.h"
#include "ui/dictionary/Dictionary.h"
#include "ui/dictionary/LanguageChoice.h"
#include "util/Logger.h"

namespace {

// Each locale folder holds one file of this name; with folder F, dictionaryPath("de_DE") gives
// F/de_DE/stringTable.zdct.
const char* const kDictionaryFile = "stringTable.zdct";
const char* const kFallbackLocale = "en_US";
// The bundle's dictionaries hold about 10 KB; one many times larger is no
// dictionary of the program's and is refused before it is read.
const size_t kMaxDictionaryBytes = 256 * 1024;

// Function-local static: built on first use and shared by every instance that has no logger of its
// own.
quil::Logger& utilityLogger() {
    static quil::Logger logger("JRX", "", "Download", "JRX", "JRXUtils");
    return logger;
}

}  // namespace

// If the bundle path cannot be found, dictionaryFolder_ stays empty, and loadDictionary() then
// reports that the bundle is missing.
JRXUtils::JRXUtils() : buffer(), dictionary(new quarn::Dictionary()), languages_(nullptr), logger_(nullptr) {
    std::string bundle;
    if (platform::Bundle::bundlePath(bundle)) dictionaryFolder_ = bundle + "/Contents/Resources/Dictionary";
}

JRXUtils::~JRXUtils() {
    delete dictionary;
    dictionary = nullptr;
}

const std::vector<std::string>& JRXUtils::supportedDictionaryLocales() {
    static const std::vector<std::string> locales = {
        "cs_CZ", "da_DK", "de_DE", "en_AE", "en_GB", "en_IL", "en_US", "en_XM", "es_ES", "es_LA", "es_MX",
        "es_NA", "fi_FI", "fr_CA", "fr_FR", "fr_MA", "fr_XM", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nb_NO",
        "nl_NL", "pl_PL", "pt_BR", "ru_RU", "sv_SE", "tr_TR", "uk_UA", "zh_CN", "zh_TW",
    };
    return locales;
}

void JRXUtils::setDictionaryFolder(const std::string& folder) {
    dictionaryFolder_ = folder;
}

void JRXUtils::setUserLanguages(const platform::UserLanguages* languages) {
    languages_ = languages;
}

void JRXUtils::setLogger(quil::Logger* logger) {
    logger_ = logger;
}

std::string JRXUtils::loadedLocale() const {
    return loadedLocale_;
}

// An empty folder gives an empty path, which readDictionaryFile() treats as missing with an empty
// reason.
std::string JRXUtils::dictionaryPath(const std::string& locale) const {
    if (dictionaryFolder_.empty()) return std::string();
    return dictionaryFolder_ + "/" + locale + "/" + kDictionaryFile;
}

bool JRXUtils::readDictionaryFile(const std::string& path, std::string& content, std::string& why) const {
    why.clear();
    if (path.empty()) return false;
    // Not following a link: the bundle may lie in a folder its user can write.
    if (platform::readRegularFile(AT_FDCWD, path, kMaxDictionaryBytes, content, &why)) return true;
    // A file that is refused (a link, a FIFO, a folder, one over the bound)
    // counts as missing, with the reason logged.
    if (!why.empty()) {
        // `why` is filled only for a file that exists but is refused, so absent files are not
        // logged here.
        quil::Logger& log = logger_ ? *logger_ : utilityLogger();
        log.warn("JRXUtils", "Dictionary file %s refused: %s", path.c_str(), why.c_str());
    }
    return false;
}

bool JRXUtils::loadDictionary() {
    quil::Logger& log = logger_ ? *logger_ : utilityLogger();
    loadFailure_.clear();
    // A copy, because getBestMatchingLocales() reorders it in place; the static list keeps its
    // built-in order.
    std::vector<std::string> locales = supportedDictionaryLocales();
    // The console user's settings are read as they are, without taking on
    // the user's identity, also when the installer runs as root.
    const platform::UserLanguages& languages = languages_ ? *languages_ : platform::UserLanguages::consoleUser();
    const int placed = getBestMatchingLocales(locales, languages);
    // For example, preferences {"de"} place de_DE first and it is chosen; no fitting preference
    // gives placed 0 and en_US. Only the front locale is tried, never the second-best match.
    std::string locale = placed > 0 ? locales.front() : kFallbackLocale;
    std::string path = dictionaryPath(locale);
    std::string content;
    std::string why;
    // If the first choice was already en_US, the same file is read a second time.
    if (!readDictionaryFile(path, content, why)) {
        log.warn("JRXUtils", "Error finding locale language dictionary file. Defaulting to english.");
        log.warn("JRXUtils", "Searching for en_US locale dictionary.");
        locale = kFallbackLocale;
        path = dictionaryPath(locale);
        if (!readDictionaryFile(path, content, why)) {
            log.error("JRXUtils", "Error finding english dictionary file.");
            // The path is empty only when no dictionary folder is known.
            if (path.empty()) {
                loadFailure_ = "the program's bundle, which holds its dictionaries, cannot be found";
            } else {
                // An empty `why` means the file is simply absent; otherwise it names why the file
                // was refused.
                loadFailure_ = why.empty() ? "the English dictionary " + path + " is missing"
                                           : "the English dictionary " + path + " cannot be used: " + why;
            }
            return false;
        }
    }
    // Any exception from parsing counts as an unreadable dictionary; loadedLocale_ keeps its
    // earlier value, which is empty on a fresh object.
    try {
        std::istringstream in(content);
        dictionary->load(in);
    } catch (...) {
        log.error("JRXUtils", "Error opening locale language dictionary file.");
        loadFailure_ = "the dictionary " + path + " cannot be read";
        return false;
    }
    log.debug("Dictionary reading successful.");
    loadedLocale_ = locale;
    return true;
}

std::string JRXUtils::loadFailure() const {
    return loadFailure_;
}

// Copies the text's full buffer of UTF-16 units and cuts at the first zero unit, or keeps all
// units if there is none. For example, a 6-unit buffer "abc\0\0\0" gives length 3, which is then
// encoded as UTF-8.
void JRXUtils::getLocalizedString(const std::string& key, std::string& out) {
    const quarn::ZString text = dictionary->getString(key.c_str());
    const uint32_t size = text.getBufferLength();
    std::vector<uint16_t> units(size);
    text.copyTo(units.data(), size, false);
    const size_t length = static_cast<size_t>(std::find(units.begin(), units.end(), 0) - units.begin());
    out = platform::TextEncoding::encode(units.data(), length, platform::TextEncoding::kUtf8);
}

// For example, "Error @#<e>@# occurred" with name "<e>": p=6, q is the index of the closing "@#",
// and q+2 ends the erased span. Inserting "42" gives "Error 42 occurred". With an empty name, p is
// simply the first "@#".
std::string JRXUtils::replacePlaceholder(std::string& message, const std::string& value, const std::string& name) {
    const size_t p = message.find("@#" + name);
    if (p == std::string::npos) return message;
    // Searching from p+1 keeps the opening "@#" from counting as its own closing one.
    const size_t q = message.find("@#", p + 1);
    if (q == std::string::npos) return message;
    const size_t end = std::min(q + 2, message.size());
    message.erase(p, end - p);
    message.insert(p, value);
    return message;
}
