// Test support: a folder of localisation dictionaries (an en_US dictionary
// with one entry), for tests that initialise a session outside a bundle: a
// session reports failure when it finds no dictionary. Header only; include
// from test code only.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace testsupport {

// Makes <parent>/Dictionary/en_US/stringTable.zdct; returns the Dictionary
// folder, or "" when it could not be made.
inline std::string makeDictionaryFolder(const std::string& parent) {
    const std::string folder = parent + "/Dictionary";
    if ((mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir((folder + "/en_US").c_str(), 0755) != 0 && errno != EEXIST)) {
        return std::string();
    }
    std::ofstream out(folder + "/en_US/stringTable.zdct", std::ios::binary | std::ios::trunc);
    out << "$$$/JRX/Title=Tarvo Installer\n";
    out.close();
    return out ? folder : std::string();
}

}  // namespace testsupport
