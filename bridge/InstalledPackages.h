// The installed-package document: asks an installed copy of the install
// library which packages are installed (its `dxl_getInstalledPackagesInfo`
// entry point) and, on request, merges in the list known to the older
// application manager's copy.
//
// An installed copy is loaded into this (possibly elevated) process only
// after TrustedFile's checks pass; it is unloaded again before these
// functions return.
//
// Thread safety: safe for concurrent use (each call loads its own handle).
#ifndef JRX_BRIDGE_INSTALLEDPACKAGES_H
#define JRX_BRIDGE_INSTALLEDPACKAGES_H

#include <string>

// File name of the install library.
extern const char kInstalledDxlFileName[];

// Asks the library at dxlFolder + "/core/" + the library's name. True with
// the whole document in `out`; false when the library is missing, fails the
// checks, lacks an entry point, or one of its calls fails.
bool queryDXLInstalledPackagesInfo(const std::string& dxlFolder, std::string& out);

// Asks the library at dxlFolder + "/Core/" + the library's name and ends its
// document at "</package_installation_info>". With
// addOlderManagerPackages, the packages of the older manager's library (in
// the local Utilities folder + "/Pravik") are inserted as the root's last
// child `SLDC_Package_Installation_Info`; that library's answer must then be
// a whole document, else the call fails. True with the document in `out`.
bool getInstalledPackagesXml(const std::string& dxlFolder, std::string& out, bool addOlderManagerPackages);

#endif
