// Helpers shared by the tests of package assets: a logger that keeps every
// line, a private temporary folder per test, and builders of small ZIP
// archives and disk images. Test code only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdm/assets/PDMLogger.h"
#include "testing/support/TempFolder.h"
#include "util/Logger.h"

namespace assettest {

// Keeps "<level> <tag>|<message>" for every line.
class CaptureLogger : public quil::Logger {
public:
    CaptureLogger() : quil::Logger("ASSET-TEST") {}
    void vlog(int level, const char* extra1, const char*, const char* format, va_list args) override {
        char buf[4096];
        vsnprintf(buf, sizeof(buf), format, args);
        lines.push_back(std::to_string(level) + " " + (extra1 ? extra1 : "") + "|" + buf);
    }
    bool has(const std::string& text) const {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string all() const {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
    std::vector<std::string> lines;
};

// Sets the package download manager's logger for the life of the object.
class LoggerScope {
public:
    explicit LoggerScope(quil::Logger* logger) {
        tarvo::PackageDownloadManager::PDMLogger::instance()->set(logger, "PDM");
    }
    ~LoggerScope() { tarvo::PackageDownloadManager::PDMLogger::instance()->set(nullptr, ""); }
};

// A fresh private folder under the build's test-tmp folder, removed at the
// end.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("assets") {}
};

using testsupport::pathExists;
using testsupport::readFile;
using testsupport::writeFile;

inline mode_t modeOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// One entry of an archive or image: a folder when the name ends in "/", a
// symbolic link to `data` when link is set, else a file holding `data`.
struct Entry {
    std::string name;
    std::string data;
    unsigned perm = 0644;
    bool link = false;
};

inline bool makeZip(const std::string& path, const std::vector<Entry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) return false;
    bool ok = true;
    for (const Entry& e : entries) {
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const unsigned type = e.link ? 0120000 : folder ? 0040000 : 0100000;
        zip_fileinfo info;
        memset(&info, 0, sizeof(info));
        // Folders carry the search bit, as archives made by real tools do;
        // a folder stored 0644 could not be filled by anyone but root.
        const unsigned perm = folder && e.perm == 0644 ? 0755 : e.perm;
        info.external_fa = static_cast<uLong>(type | perm) << 16;
        ok = ok &&
             zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                     -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0) == ZIP_OK;
        if (ok && !e.data.empty()) {
            ok = zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
        }
        ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// An ISO 9660 image (Rock Ridge, so modes and links survive), or a tar
// image when iso is false.
inline bool makeImage(const std::string& path, const std::vector<Entry>& entries, bool iso = true) {
    struct archive* a = archive_write_new();
    if (iso) {
        archive_write_set_format_iso9660(a);
        archive_write_set_option(a, "iso9660", "rockridge", "strict");
    } else {
        archive_write_set_format_pax_restricted(a);
    }
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const Entry& e : entries) {
        if (!ok) break;
        std::string name = e.name;
        const bool folder = !name.empty() && name.back() == '/';
        if (folder) name.pop_back();
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        if (e.link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
            archive_entry_set_perm(entry, folder ? 0755 : e.perm);
            archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.data.size()));
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && !folder && !e.link && !e.data.empty()) {
            ok = archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size());
        }
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// A tar image of files that are all hole but their last byte: each holds
// its size in bytes, of which the image stores one.
inline bool makeSparseImage(const std::string& path, const std::vector<std::pair<std::string, int64_t>>& files) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const auto& f : files) {
        if (!ok) break;
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, f.first.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, f.second);
        archive_entry_sparse_add_entry(e, f.second - 1, 1);
        ok = archive_write_header(a, e) == ARCHIVE_OK && archive_write_data(a, "x", 1) == 1;
        archive_entry_free(e);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// A tar image of one file of `size` bytes, `name`, and `links` hard links
// to it ("link0", "link1", ...).
inline bool makeHardLinkImage(const std::string& path, const std::string& name, size_t size, int links) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    const std::string data(size, 'h');
    for (int i = -1; ok && i < links; ++i) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, i < 0 ? name.c_str() : ("link" + std::to_string(i)).c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        if (i >= 0) archive_entry_set_hardlink(e, name.c_str());
        archive_entry_set_size(e, i < 0 ? static_cast<la_int64_t>(size) : 0);
        ok = archive_write_header(a, e) == ARCHIVE_OK;
        if (ok && i < 0) ok = archive_write_data(a, data.data(), size) == static_cast<la_ssize_t>(size);
        archive_entry_free(e);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

}  // namespace assettest
