// ZipDirectory: checks an archive's central directory against its end
// records before anything of the archive is extracted. The end record (or,
// when the archive has one, the ZIP64 end record) says how many entries the
// directory holds, where it starts and how many bytes it takes, and the
// directory must end exactly where the end record begins. The ZIP library
// walks only as many entries as the end record declares and reads the
// directory where the end record puts it, so an archive that disagrees would
// be extracted in part and reported complete (entries beyond the declared
// count silently dropped), or read from the wrong place.
//
// A ZIP64 archive has both end records: the ZIP library reads the ZIP64 one
// and other readers the classic one, so every field of the classic record
// that does not hold its ZIP64 marker (0xFFFF, 0xFFFFFFFF) must repeat the
// ZIP64 record, and a locator must lead to a ZIP64 end record when the
// classic record defers to one.
//
// The end records are found as the ZIP library finds them (the last
// signature in the 65,535 bytes before the end of the file), so that both
// read the same one. Every record is read within the file and within the
// directory; the walk stops early once the entries exceed a cap.
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_UTIL_ZIPDIRECTORY_H
#define JRX_UTIL_ZIPDIRECTORY_H

#include <cstdint>
#include <string>

class ZipDirectory {
public:
    enum Result {
        kConsistent = 0,       // the directory is what the end records say
        kInconsistent = -1,    // it is not, or a record cannot be read: `why` says what disagreed
        kTooManyEntries = -2,  // it holds more entries than the cap (not walked further)
        kUnreadable = -3,      // no end record could be read (not an archive, or a read failed): `why` says which
    };

    // What the end record says and what the walk found.
    struct Summary {
        bool zip64 = false;     // the values come from the ZIP64 end record
        uint64_t declared = 0;  // entries the end record declares
        uint64_t offset = 0;    // where it says the directory starts
        uint64_t size = 0;      // and how many bytes it takes
        uint64_t endAt = 0;     // where the (ZIP64) end record starts
        uint64_t walked = 0;    // directory records found from offset on
    };

    // Reads the end record of the archive file open at `fd` (not moved: reads
    // are positioned) and walks the directory record by record, counting at
    // most maxEntries + 1 records.
    static Result check(int fd, uint64_t maxEntries, Summary& summary, std::string& why);
};

#endif
