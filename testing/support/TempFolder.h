// Test support: a fresh folder for one test, removed with all it holds when
// the test is done, and whole-file helpers for the files tests make. Header
// only and free of the project's libraries, so the tests of every folder can
// include it. One TempFolder is used by one thread at a time; separate
// folders are independent. Include from test code only.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// The whole content of the file at `path`; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file at `path` with `text`; true when all was written.
inline bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// As writeFile, then gives the file the permission bits `mode`.
inline bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
    return writeFile(path, text) && chmod(path.c_str(), mode) == 0;
}

// True when something (a link included, not followed) is at `path`.
inline bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// True when `path` itself (not followed when a link) is a folder.
inline bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A fresh folder for one test, removed with all it holds when the object
// goes.
class TempFolder {
public:
    // Makes a fresh folder "<base>/<tag>-XXXXXX"; path() is empty when that
    // failed.
    explicit TempFolder(const std::string& tag, const std::string& base = JRX_TEST_TMP) : path_(make(tag, base)) {}
    ~TempFolder() { remove(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    // The path of `name` inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `text` to `name` inside the folder, making the folders on the
    // way; returns the file's path.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = file(name);
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    // Makes a fresh folder "<base>/<tag>-XXXXXX" (and `base` when missing),
    // open to its owner only; returns its path, or "" on failure. For fixtures
    // that keep the path themselves and remove it in TearDown.
    static std::string make(const std::string& tag, const std::string& base = JRX_TEST_TMP) {
        std::error_code ignored;
        std::filesystem::create_directories(base, ignored);
        std::string pattern = base + "/" + tag + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) return std::string();
        return std::string(buffer.data());
    }

    // Removes `path` and all it holds, following no link, even where a test
    // took its own access away from a folder inside; true when nothing is
    // left there. An empty path is left alone (true).
    static bool remove(const std::string& path) {
        if (path.empty()) return true;
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) {
            openFolders(path);
            error.clear();
            std::filesystem::remove_all(path, error);
        }
        return !error && !pathExists(path);
    }

private:
    // Gives the owner full access to `path` and every folder below it.
    static void openFolders(const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        chmod(path.c_str(), st.st_mode | S_IRWXU);
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            openFolders(it->path().string());
    }

    std::string path_;
};

}  // namespace testsupport
