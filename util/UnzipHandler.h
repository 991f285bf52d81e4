// UnzipHandler: extracts a ZIP archive into a folder (minizip). Beyond plain
// extraction it restores what archives made on macOS carry: permission bits
// stored in the entries, symbolic links (made only after every file has been
// written) and the AppleDouble side files under "__MACOSX/", whose attributes
// are unpacked onto the real files. A per-entry callback can watch progress,
// skip an entry or stop the extraction.
//
// Archives are downloaded and may be extracted with administrator rights, so
// nothing is ever written outside the destination folder:
// - entries with absolute names or ".." components are refused;
// - files and folders are reached from the destination folder one component
//   at a time without following links, and an existing file is replaced,
//   never written through (a link or hard link planted there is not
//   followed);
// - a link whose target leaves the destination (absolute, or more ".." than
//   the link lies deep, or ".." after a name) is refused;
// - set-user-id and set-group-id bits are never set, and when the process
//   runs as root nothing it extracts is writable by group or others; the
//   destination folder's own mode is never changed;
// - the bytes written by one extraction are capped by the settings key
//   "unzip.max_total_bytes" (default 16 GiB) or a lower cap the caller sets,
//   so an archive bomb stops: an entry whose declared size exceeds what is
//   left of the cap, or the free space of its volume, is refused before
//   anything of it is written, and the bytes actually written are counted
//   too;
// - the entries of one extraction, folders and links included, are capped by
//   the settings key "unzip.max_entries" (default 50,000): each costs the
//   disk an inode and a folder a block, whatever the archive stores; an
//   archive that declares more is refused before anything is written;
// - an entry whose name is longer than the 1,024 bytes of the name buffer,
//   or holds a zero byte, is refused rather than written under a cut name;
// - an entry whose encryption flag is set is refused before anything of it
//   is written: its data cannot be read as plain data;
// - the attributes of a side file are applied only to a folder or to a file
//   that this extraction wrote, never to a file that was already there (a
//   hard link planted at the destination);
// - an entry is written whole or fails: its data must give exactly the
//   bytes its headers declare and match their CRC (the ZIP library ends a
//   stream that stops short as if it were whole), and a file that failed
//   keeps the owner-only mode it was made with;
// - an archive whose central directory holds more or fewer entries than its
//   end record declares, or does not end where that record says, or whose
//   classic and ZIP64 end records disagree, is refused before anything is
//   written, and where it can be, before the ZIP library opens it (which
//   would refuse some of it only as damaged): the ZIP library would extract
//   only the entries the end record admits to and report the archive
//   complete, and other readers may read the other end record.
// A refused entry fails the extraction like any other failing entry.
//
// Creating a folder or a file is retried, 19 times 100 ms apart, only when
// it failed for a reason that can clear (an interrupted call, a resource busy
// or used up for now); a folder where a file belongs, missing rights, a name
// too long, a read-only or full volume fail at once.
//
// Sizes are 64-bit throughout: entries of 4 GiB and more (ZIP64) are read,
// through Zip64EntryReader where the ZIP library cannot.
//
// Thread safety: one thread at a time per handler; separate handlers may be
// used on separate threads.
#ifndef JRX_UTIL_UNZIPHANDLER_H
#define JRX_UTIL_UNZIPHANDLER_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "util/Zip64EntryReader.h"
#include "util/ZipDirectory.h"

class Clock;
namespace quil {
class Logger;
}

// What the callback is told. code: 1 a file begins, 2 bytes written, 3 an
// entry finished (also a folder entry, and a link created). entryName and
// destPath are set for codes 1 and 3 and null otherwise; bytes is the size
// of the last chunk for code 2, else 0.
struct UnzipEvent {
    int code;
    int bytes;
    int reserved;
    const char* entryName;
    const char* destPath;
    bool isFolder;
};

// The callback's answer: at code 1, 1 stops the extraction (false) and 2
// skips the entry; at code 3 of a folder, 1 stops; at code 2 any non-zero
// answer stops; at code 3 of a link, 1 stops making further links.
typedef int (*UnzipEventCallback)(UnzipEvent* event);

// The callback a handler starts with: always answers 0.
int unzipDefaultEventCallback(UnzipEvent* event);

// The current entry's information, as the archive stores it.
struct UnzipEntryInfo {
    char name[1025];  // every "\" turned into "/"
    char comment[255];
    uint32_t version;
    uint32_t versionNeeded;
    uint32_t flag;
    uint32_t compressionMethod;
    uint32_t dosDate;
    uint32_t crc;
    uint64_t compressedSize;  // 64-bit: ZIP64 entries hold 4 GiB and more
    uint64_t uncompressedSize;
    uint32_t internalAttributes;
    uint32_t unixMode;  // upper 16 bits of the external attributes
    bool isFolder;      // the name ends in "/"
};

class UnzipHandler {
public:
    // A symbolic link to be made once every file is written.
    struct FileInfo {
        std::string linkTarget;                 // the text the link points to
        std::string entryName;                  // the entry's name in the archive
        int unixMode;                           // the entry's effective mode
        std::vector<std::string> relativePath;  // where, below the destination
    };

    // Settings key and default of the cap on bytes written per extraction.
    static const char kMaxTotalBytesKey[];
    static const int64_t kDefaultMaxTotalBytes;
    // Settings key and default of the cap on entries per extraction.
    static const char kMaxEntriesKey[];
    static const int64_t kDefaultMaxEntries;

    // Opens zipPath when it is not null (see open).
    explicit UnzipHandler(const char* zipPath = nullptr);
    // Closes the current entry and the archive.
    virtual ~UnzipHandler();
    UnzipHandler(const UnzipHandler&) = delete;
    UnzipHandler& operator=(const UnzipHandler&) = delete;

    // Closes any open archive and opens zipPath. False for a null path, an
    // archive that cannot be opened, or one whose central directory and end
    // records disagree (logged, wouldFailAgain). The base name (the path
    // without its last "." and what follows) becomes the destination used
    // when none is given.
    bool open(const char* zipPath);

    // Opens zipPath, extracts every entry into destFolder (null: the base
    // name), closes the archive. junkPaths drops the folders of every entry
    // name; mode -1 applies the modes stored in the archive, any other value
    // is given to every file. False when the archive cannot be opened or an
    // entry fails; what was written before the failure stays.
    bool extract(const char* zipPath, const char* destFolder, bool junkPaths, int mode);

    // Extracts every entry of the open archive; links are made last.
    bool extractAll(const char* destFolder, bool junkPaths, int mode);

    // Extracts the current entry of the open archive.
    bool extractCurrentFile(const char* destFolder, bool junkPaths, int mode);

    // Fills info for the current entry; false with no archive or on a read
    // error.
    bool getCurrentFileInfo(UnzipEntryInfo* info);

    // Creates the folder and its missing parents (mode 0775), retrying a
    // mkdir refused for a reason that can clear 19 times 100 ms apart. False
    // for a null or empty path, when something other than a folder (a link
    // included) stands there, or when mkdir still fails.
    bool createDirectory(const char* path);

    // Where messages go (null: the utility library's log hook).
    void setLogger(quil::Logger* logger) { logger_ = logger; }
    // The per-entry callback (null restores the default).
    void setEventCallback(UnzipEventCallback callback);
    // The clock the retry waits use (default: the real one).
    void setClock(Clock& clock) { clock_ = &clock; }
    // A cap on the bytes one extraction writes, below the settings' cap
    // (negative: only the settings' cap).
    void setMaxTotalBytes(int64_t maxBytes) { callerMaxBytes_ = maxBytes; }
    // True when the last extraction stopped at the byte cap, the entry cap
    // or the free space of the destination: another attempt would stop there
    // again.
    bool exceededLimits() const { return exceededLimits_; }
    // True when the last extraction failed for a reason that another attempt
    // would meet again: a limit (above), an archive refused for its central
    // directory or end records, an entry whose data disagrees with the size
    // or CRC its headers declare, or a folder or file that could not be made
    // for a reason that does not clear.
    bool wouldFailAgain() const { return exceededLimits_ || lastingFailure_; }

private:
    struct Destination;

    void closeArchive();
    void closeFolders();
    int sendEvent(int code, int bytes, const char* entryName, const char* destPath, bool isFolder);
    bool openBase(const std::string& base);
    // The folder below the destination named by the first `count` components,
    // created when missing; -1 with errno set on failure.
    int openFolder(const std::vector<std::string>& components, size_t count);
    int openForWriting(int folder, const std::string& name, const std::string& destPath);
    // After `attempt` (a mkdir, or an open for writing: true on success,
    // errno set on failure) failed: repeats it while it fails for a reason
    // that can clear, at most 19 times 100 ms apart. True once it succeeds;
    // false, logged with `path` and errno kept, when it still fails. A
    // failure that cannot clear is remembered (wouldFailAgain).
    bool retryFailed(const std::function<bool()>& attempt, bool folder, const char* path);
    // Before the ZIP library opens zipPath: false (logged, closed, flag set)
    // when its central directory and end records disagree. Opens the
    // archive file for the checks and the ZIP64 reader.
    bool directoryAgrees(const char* zipPath);
    // Walks the open archive file's directory (ZipDirectory::check) and
    // keeps what it found for the archive's extraction.
    void checkDirectory(int64_t maxEntries);
    // False (logged, flags set) when the central directory disagrees with
    // the end record that declares `declared` entries, or holds more than
    // `maxEntries`.
    bool directoryIsWhole(uint64_t declared, int64_t maxEntries);
    bool readLinkTarget(std::string& target, const char* entryName);
    bool writeEntry(int fd, const std::string& destPath, const char* entryName);
    bool makePendingLinks();
    // Reading the current entry's data: through minizip, or through the
    // ZIP64 reader when getCurrentFileInfo found that the entry needs it.
    // Its headers declare `declaredSize` bytes.
    bool openEntryData(const std::string& destPath, uint64_t declaredSize);
    int readEntryData(char* buffer, unsigned size);
    // `ended`: the data was read until its end (no read failed, nothing
    // stopped it). True when it was and gave the declared size and CRC;
    // otherwise false, logged and remembered as a damaged archive
    // (wouldFailAgain) when the data itself disagreed.
    bool closeEntryData(const char* entryName, bool ended);
    // False (logged, limit flag set) when `bytes` do not fit what is left of
    // the cap or the free space of the volume that holds `where`.
    bool fitsLimits(const std::string& entryName, uint64_t bytes, const std::string& where);
    // Remembers that this extraction wrote the file open at `fd`.
    void rememberWritten(int fd);
    bool wasWritten(int fd) const;

    void* archive_;
    UnzipEvent event_;
    UnzipEventCallback callback_;
    char baseName_[1025];
    char* password_;
    quil::Logger* logger_;
    bool tempMode_;
    std::map<std::string, FileInfo> pendingLinks_;
    Clock* clock_;

    int64_t totalBytes_;
    int64_t maxTotalBytes_;
    int64_t callerMaxBytes_;
    bool exceededLimits_;
    bool lastingFailure_;
    // The length of the current entry's name as the archive stores it (the
    // name buffer holds at most 1,024 bytes of it).
    uint64_t nameLength_;
    // Files this extraction wrote (device, inode).
    std::set<std::pair<dev_t, ino_t>> written_;
    // The archive file itself, for entries the ZIP64 reader reads.
    std::string archivePath_;
    int archiveFd_;
    bool useZip64_;
    // The current entry's declared size and the bytes read of it so far.
    uint64_t declaredSize_;
    uint64_t produced_;
    // The open archive's directory as checked when it was opened, so that
    // its extraction does not walk the directory again.
    bool directoryChecked_ = false;
    ZipDirectory::Result directoryResult_ = ZipDirectory::kConsistent;
    ZipDirectory::Summary directorySummary_;
    std::string directoryWhy_;
    Zip64EntryReader::Record record_;
    Zip64EntryReader zip64_;
    // The open destination folder and the last folder below it that was used,
    // kept so that an archive of many files does not walk its folders again.
    int baseFd_;
    std::string basePath_;
    int folderFd_;
    std::string folderKey_;
};

#endif
