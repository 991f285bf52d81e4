// Test support: a folder of files that the program under test must never
// open (FIFOs, and links to a bait file beside the folder), and a watch that
// reports every open of one while it runs. Opens of the folder's entries and
// of the bait are seen through inotify; a FIFO, whose open for reading waits
// for a writer, is seen from the writer's side: a non-blocking open for
// writing succeeds only while a reader is there, and the writer then goes at
// once, so the reader reads an empty file and goes on instead of hanging.
// Listings of the folders are not counted: any process on the machine may
// walk them.
// Header only; Linux.
//
// Threads: one thread uses the object; the watch runs on a thread of its
// own from start() until the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TrapFolder {
public:
    // Makes the folder `folder` (whose parent must exist) and the bait file
    // "<folder>.bait"; ok() says whether both were made.
    explicit TrapFolder(const std::string& folder) : folder_(folder), bait_(folder + ".bait") {
        ok_ = mkdir(folder_.c_str(), 0755) == 0;
        const int fd = open(bait_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ok_ = ok_ && fd >= 0 && write(fd, "bait\n", 5) == 5;
        if (fd >= 0) close(fd);
        folders_.push_back("");
    }
    ~TrapFolder() {
        stopping_ = true;
        if (watcher_.joinable()) watcher_.join();
        if (inotify_ >= 0) close(inotify_);
    }
    TrapFolder(const TrapFolder&) = delete;
    TrapFolder& operator=(const TrapFolder&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return folder_; }

    // A FIFO at `name` (relative to the folder; missing folders are made).
    void addFifo(const std::string& name) {
        ok_ = ok_ && makeFolders(name) && mkfifo((folder_ + "/" + name).c_str(), 0644) == 0;
        fifos_.push_back(name);
    }
    // A symbolic link at `name` to the bait file.
    void addLink(const std::string& name) {
        ok_ = ok_ && makeFolders(name) && symlink(bait_.c_str(), (folder_ + "/" + name).c_str()) == 0;
    }

    // Starts watching; false when the watch could not be set.
    bool start() {
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (!ok_ || inotify_ < 0) return false;
        const uint32_t events = IN_OPEN | IN_ACCESS;
        for (const std::string& f : folders_) {
            const int wd = inotify_add_watch(inotify_, (f.empty() ? folder_ : folder_ + "/" + f).c_str(), events);
            if (wd < 0) return false;
            watches_[wd] = f;
        }
        const int wd = inotify_add_watch(inotify_, bait_.c_str(), events);
        if (wd < 0) return false;
        watches_[wd] = "\n";  // the bait
        watcher_ = std::thread([this] { watch(); });
        return true;
    }

    // What was opened between start() and this call: names relative to the
    // folder, and "<bait, through a link>" for the bait. Waits until the watch has looked at everything once more.
    std::vector<std::string> opened() {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned long seen = rounds_ + 2;
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return rounds_ >= seen || !watcher_.joinable(); });
        return std::vector<std::string>(opened_.begin(), opened_.end());
    }

private:
    bool makeFolders(const std::string& name) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string sub = name.substr(0, slash);
            if (mkdir((folder_ + "/" + sub).c_str(), 0755) == 0)
                folders_.push_back(sub);
            else if (errno != EEXIST)
                return false;
        }
        return true;
    }

    void record(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.insert(what);
    }

    void watch() {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!stopping_) {
            pollfd p = {inotify_, POLLIN, 0};
            (void)poll(&p, 1, 10);
            for (ssize_t n; (n = read(inotify_, buffer, sizeof buffer)) > 0;) {
                for (char* at = buffer; at < buffer + n;) {
                    const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
                    at += sizeof(inotify_event) + e->len;
                    // Folders are listed by every process that walks the
                    // machine's files (the clean-up of temporary files, an
                    // indexer, a backup): only opens of the traps count. An
                    // overflowed queue or a removed watch names no trap.
                    if (!(e->mask & (IN_OPEN | IN_ACCESS)) || (e->mask & IN_ISDIR)) continue;
                    const auto found = watches_.find(e->wd);
                    if (found == watches_.end()) continue;
                    if (found->second == "\n")
                        record("<bait, through a link>");
                    else if (e->len)
                        record(found->second.empty() ? e->name : found->second + "/" + e->name);
                }
            }
            // A reader waiting in its open of a FIFO lets a writer in.
            for (const std::string& name : fifos_) {
                const int fd = open((folder_ + "/" + name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                record(name);
                close(fd);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            ++rounds_;
            changed_.notify_all();
        }
    }

    std::string folder_;
    std::string bait_;
    bool ok_ = false;
    std::vector<std::string> folders_;  // relative; "" is the folder itself
    std::vector<std::string> fifos_;
    int inotify_ = -1;
    std::map<int, std::string> watches_;
    std::thread watcher_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned long rounds_ = 0;
    std::set<std::string> opened_;
};

// Fills `trap` with a cursor theme at `theme` (relative to its folder) that
// is all traps: its index and a file for each cursor the toolkit and the
// cursor library ask for, FIFOs and links to the bait by turns.
inline void plantCursorTheme(TrapFolder& trap, const std::string& theme) {
    static const char* const kCursors[] = {
        "text",      "xterm",     "pointer",   "hand1",          "hand2",     "default",      "left_ptr",
        "arrow",     "watch",     "progress",  "left_ptr_watch", "wait",      "not-allowed",  "crossed_circle",
        "crosshair", "help",      "grab",      "grabbing",       "n-resize",  "s-resize",     "e-resize",
        "w-resize",  "ne-resize", "nw-resize", "se-resize",      "sw-resize", "context-menu", "X_cursor"};
    trap.addFifo(theme + "/index.theme");
    bool fifo = true;
    for (const char* name : kCursors) {
        if (fifo)
            trap.addFifo(theme + "/cursors/" + name);
        else
            trap.addLink(theme + "/cursors/" + name);
        fifo = !fifo;
    }
}

}  // namespace testsupport
