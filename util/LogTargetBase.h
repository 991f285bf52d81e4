// quil::LogTargetBase: what every log target has: its name (the key loggers
// use), the field separator, the log file's name and path, the minimum
// level, the open file and the router's use count.
//
// Level marker files: setLevel() looks in the default log folder (the
// console user's home + "/Library/Logs") for, in order, <base>.trace,
// <base>.debug, rzk.trace, rzk.debug, where <base> is the log file's name
// without its extension; the first that exists decides: a ".trace" marker
// sets level 10, a ".debug" marker lowers a requested level of 21 or more
// to 20.
//
// Files and folders: log folders are created 0755 and log files 0644; when
// an elevated process creates them inside the console user's home they are
// handed to the console user, so that the user's own processes can write
// the same log. Log files and their folders follow the rule for files where
// another user may write (platform/RegularFile.h); a file of root's there is
// a log only when it is empty or begins with a log line.
//
// Thread safety: configure (setName, setLogFile, setLevel) before
// registering the target with the router; write() may then be called from
// any thread; subclasses serialise their own writes.
#ifndef JRX_UTIL_LOGTARGETBASE_H
#define JRX_UTIL_LOGTARGETBASE_H

#include "platform/RegularFile.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace quil {

class LogTargetBase {
public:
    LogTargetBase();
    // Virtual: targets are deleted through base pointers by their owners.
    virtual ~LogTargetBase();
    LogTargetBase(const LogTargetBase&) = delete;
    LogTargetBase& operator=(const LogTargetBase&) = delete;

    // Opens fullPath for appending into `fd` (closing `fd` first when it is
    // open). A file that did not exist is created 0644. True when open.
    virtual bool openFile(int& fd) = 0;
    // Opens the log for writing; false when disabled or when no path can be
    // built or opened.
    virtual bool open() = 0;
    virtual bool close() = 0;
    // Writes one message when `level` reaches the target's level. `args`
    // NULL means `format` is the finished message, written verbatim. timeMs
    // is milliseconds since the epoch, 0 for now. Never reports failure.
    virtual bool write(int level, const char* component1, const char* component2, const char* component3,
                       const char* component4, const char* extra1, const char* extra2, const char* format,
                       va_list* args, int64_t timeMs) = 0;

    // False for NULL; otherwise sets the name.
    bool setName(const char* name);
    std::string getName() const;
    int getLevel() const { return level_.load(); }
    // Stores the level, then applies the marker-file rule above.
    void setLevel(int level);

    // Sets the log file: a bare file name (NULL or empty keeps the current
    // one) in `folder` (NULL or empty: the default log folder, created when
    // missing). A caller's folder must exist. Returns the new enabled state:
    // false when the name has a folder part or the file cannot be opened.
    bool setLogFile(const char* fileName, const char* folder);

    void incrementUseCount();
    void decrementUseCount();
    int getUseCount() const;

    std::string getFileName() const;
    std::string getFullPath() const;
    std::string getSeparator() const { return separator_; }
    bool isEnabled() const { return enabled_.load(); }
    bool isOpenNow() const { return isOpen_.load(); }

    // The default log folder: the console user's home + "/Library/Logs".
    // With `create`, missing folders are made (0755, owned by the console
    // user). False when there is no console user home, or creation failed.
    static bool defaultLogFolder(std::string& folder, bool create);

    // Creates `folder` with its missing parents (0755; handed to the console
    // user when inside their home). True when it exists as a folder.
    static bool createLogFolder(const std::string& folder);

    // Opens `path` for appending under fileRule(), without blocking (a FIFO
    // never hangs the caller); creates it 0644 (handed to the console user
    // when inside their home) when missing. A refusal is reported on
    // standard error. Returns the descriptor or -1; *created tells whether
    // it was made now.
    static int openLogFile(const std::string& path, bool* created);

    // What may be written, rolled over and truncated as a log: a file of
    // root's, this process's user or the console user; one of root's in a
    // folder another user can write only when it is empty or begins with a
    // log line (root's own log of an earlier run).
    static platform::FileRule fileRule();

    // Opens the folder that holds `path` by the same rule (no link followed
    // where another user could have planted it); a descriptor or -1.
    static int openLogFolderOf(const std::string& path);

protected:
    // Guards the configuration strings below.
    mutable std::mutex configMutex_;
    std::string name_;
    const std::string separator_;
    std::string fileName_;
    std::string fullPath_;
    std::atomic<int> level_;
    int fd_;
    std::atomic<bool> enabled_;
    std::atomic<bool> isOpen_;

private:
    mutable std::mutex useCountMutex_;
    int useCount_;
};

}  // namespace quil

#endif
