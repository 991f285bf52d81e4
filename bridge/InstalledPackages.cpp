/*
 * Loads an installed copy of the install library only after TrustedFile accepts it, creates a
 * library reference, asks for its package document and releases all of it when the
 * InstalledLibrary goes out of scope. InstalledLibrary::ask runs the steps in order: trust check,
 * load, symbol lookup, reference creation, query. The destructor undoes them in reverse.
 * getInstalledPackagesXml can first ask the older manager's copy, strip that document's
 * declaration and root tags, and splice its packages in just before the current document's root
 * closing tag.
 */
#include "bridge/InstalledPackages.h"

#include "bridge/TrustedFile.h"
#include "core/support/PlatformWrappers.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/NativeLibrary.h"

const char kInstalledDxlFileName[] = "TarvoDXL.dylib";

namespace {

// Each entry point returns 0 on success; any other value is taken as failure.
typedef int (*CreateLibraryRef)(void** outRef, const char* dxlFolder);
typedef int (*FreeLibraryRef)(void** ref);
typedef int (*GetInstalledPackagesInfo)(void* ref, char** outXml);

quil::Logger& packagesLogger() {
    static quil::Logger logger("JRX", "", "Download", "JRX", "PRVVersionComparator");
    return logger;
}

// One installed copy of the install library, loaded with a library
// reference; the destructor frees the reference and closes the library.
class InstalledLibrary {
public:
    InstalledLibrary() = default;
    ~InstalledLibrary() {
        // The reference is freed only if creation produced one. This must happen before unload,
        // because freeRef_ points into the library being unloaded.
        if (ref_ && freeRef_) freeRef_(&ref_);
        library_.unload();
        // The file is closed only after unloading, because the loader knows the library by this
        // file's descriptor path.
        file_.close();
    }
    InstalledLibrary(const InstalledLibrary&) = delete;
    InstalledLibrary& operator=(const InstalledLibrary&) = delete;

    // Loads dxlFolder + "/" + component + "/" + the library and asks it for
    // its document (the text as the library gives it).
    bool ask(const std::string& dxlFolder, const char* component, std::string& out) {
        std::string path = dxlFolder;
        if (!FileUtils::appendPathComponent(path, component) ||
            !FileUtils::appendPathComponent(path, kInstalledDxlFileName))
            return false;
        std::string why;
        if (file_.open(path, &why) != TrustedFile::kTrusted) {
            packagesLogger().warn("", "Install library at %s not used: %s", path.c_str(), why.c_str());
            return false;
        }
        // Loading by the descriptor path means the file loaded is the one TrustedFile checked, not
        // whatever the path names by then.
        if (!library_.load(file_.descriptorPath())) return false;
        CreateLibraryRef createRef = reinterpret_cast<CreateLibraryRef>(library_.getSymbol("dxl_createLibraryRef"));
        freeRef_ = reinterpret_cast<FreeLibraryRef>(library_.getSymbol("dxl_freeLiraryRef"));
        GetInstalledPackagesInfo getInfo =
            reinterpret_cast<GetInstalledPackagesInfo>(library_.getSymbol("dxl_getInstalledPackagesInfo"));
        // All three symbols are looked up before anything is called, so a library missing any
        // entry point never runs any of them.
        if (!createRef || !freeRef_ || !getInfo) return false;
        if (createRef(&ref_, dxlFolder.c_str()) != 0) {
            // Clearing ref_ stops the destructor from freeing a reference that creation did not
            // hand out.
            ref_ = nullptr;
            return false;
        }
        char* text = nullptr;
        if (getInfo(ref_, &text) != 0) return false;
        // A successful query that returns a null pointer gives an empty document.
        out = text ? text : "";
        return true;
    }

private:
    // Held open while the library is loaded: the loader knows the library by
    // its descriptor path, which must not name another file meanwhile.
    TrustedFile file_;
    NativeLibrary library_;
    FreeLibraryRef freeRef_ = nullptr;
    void* ref_ = nullptr;
};

const char kRootOpen[] = "<package_installation_info>";
const char kRootClose[] = "</package_installation_info>";

// The packages of the older manager's document wrapped for merging; false
// when it is not a whole document.
bool olderPackagesInsert(const std::string& older, std::string& insert) {
    const size_t declStart = older.find("<?xml");
    const size_t declEnd = older.find("?>");
    if (declStart == std::string::npos || declEnd == std::string::npos) return false;
    std::string body = older;
    // Removes the declaration through its closing "?>".
    if (declEnd >= declStart) body.erase(declStart, declEnd + 2 - declStart);
    const size_t open = body.find(kRootOpen);
    const size_t close = body.find(kRootClose);
    if (open == std::string::npos || close == std::string::npos) return false;
    // sizeof counts the terminating NUL, so start lands just past the 27 characters of
    // "<package_installation_info>". For
    // "<package_installation_info><a/></package_installation_info>" the insert becomes
    // "<SLDC_Package_Installation_Info><a/></SLDC_Package_Installation_Info>".
    const size_t start = open + sizeof(kRootOpen) - 1;
    if (close < start) return false;
    insert =
        "<SLDC_Package_Installation_Info>" + body.substr(start, close - start) + "</SLDC_Package_Installation_Info>";
    return true;
}

}  // namespace

bool queryDXLInstalledPackagesInfo(const std::string& dxlFolder, std::string& out) {
    InstalledLibrary library;
    return library.ask(dxlFolder, "core", out);
}

bool getInstalledPackagesXml(const std::string& dxlFolder, std::string& out, bool addOlderManagerPackages) {
    std::string older;
    if (addOlderManagerPackages) {
        std::string olderFolder;
        // A missing folder or a failed query leaves older empty, and the merge step below then
        // fails.
        if (!getPrvUtilitiesFolder(olderFolder) || !queryDXLInstalledPackagesInfo(olderFolder, older)) older.clear();
    }
    InstalledLibrary library;
    std::string text;
    if (!library.ask(dxlFolder, "Core", text)) return false;
    std::string insert;
    // The current library has already been asked and released by the time this check can fail, and
    // out is still unchanged.
    if (addOlderManagerPackages && !olderPackagesInsert(older, insert)) return false;
    const size_t close = text.find(kRootClose);
    if (close == std::string::npos) return false;
    // Anything after the first root closing tag is dropped. Without merging, insert is empty.
    out = text.substr(0, close) + insert + kRootClose;
    return true;
}
