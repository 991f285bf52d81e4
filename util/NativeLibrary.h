// NativeLibrary: owns one dynamically loaded library. It loads a library
// file by path, hands out the addresses of its exported symbols and unloads
// it. The install-library bridge loads the maker's install library with it.
//
// Loading runs the library's initialisers: callers load only a library they
// have verified (and, to be sure what runs is what was verified, pass the
// path of the descriptor they verified through). A descriptor path is loaded
// through a descriptor number never loaded through before, so a library kept
// from an earlier load of that number is never handed back in its place.
//
// Thread safety: one object is used by one thread at a time.
#ifndef JRX_UTIL_NATIVELIBRARY_H
#define JRX_UTIL_NATIVELIBRARY_H

#include <string>

class NativeLibrary {
public:
    NativeLibrary();
    // Unloads the library when one is loaded.
    ~NativeLibrary();
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // Loads the library at `path` with every symbol bound at once. True when
    // it is loaded, also when this object already held a library (which is
    // kept; the path is not compared). False, with the loader's reason logged
    // at level 40, when it cannot be loaded.
    bool load(const std::string& path);
    // The address of `symbol`, or NULL when nothing is loaded or the library
    // does not export it.
    void* getSymbol(const char* symbol);
    bool isLoaded() const;
    // Unloads the library. False when nothing is loaded or the loader refuses
    // (the library then stays held).
    bool unload();

private:
    void* handle_;
    // The copy of the caller's descriptor the library was loaded through, held
    // while it is loaded; -1 when loaded through the caller's own path.
    int nameFd_;
};

#endif
