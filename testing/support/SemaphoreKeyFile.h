// Test support for the System V semaphore locks: a key file of the test's
// own in a fresh folder, so parallel runs never share a set, the sets named
// through it or through the files of a folder, and processes racing for one
// lock. Header only and free of the
// project's libraries. Include from test code only.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

namespace testsupport {

class SemaphoreKeyFile {
public:
    // Makes a fresh folder "<tag>-XXXXXX" holding an empty key file "key", and
    // removes any set named through it: set keys come from the key file's
    // inode, which a new file may reuse, and sets left behind by a crashed run
    // would otherwise look like this test's own.
    explicit SemaphoreKeyFile(const std::string& tag) : folder_(TempFolder::make(tag)) {
        if (folder_.empty()) return;
        path_ = folder_ + "/key";
        FILE* f = fopen(path_.c_str(), "w");
        if (!f) {
            path_.clear();
            return;
        }
        fclose(f);
        removeSets();
    }
    // Removes every set named through the key file, then the file and folder.
    ~SemaphoreKeyFile() {
        if (!path_.empty()) removeSets();
        TempFolder::remove(folder_);
    }
    SemaphoreKeyFile(const SemaphoreKeyFile&) = delete;
    SemaphoreKeyFile& operator=(const SemaphoreKeyFile&) = delete;

    // The key file; empty when it could not be made.
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

    // The set a lock `id` names through the key file, or -1 when there is none.
    int setOf(uint32_t id) const { return semget(ftok(path_.c_str(), static_cast<int>(id)), 0, 0); }

    bool setExists(uint32_t id) const { return setOf(id) != -1; }

    // The value of the first semaphore of the set of `id`; -1 when no set.
    int valueOf(uint32_t id) const {
        const int set = setOf(id);
        return set == -1 ? -1 : semctl(set, 0, GETVAL);
    }

    // Removes every set named through the key file (a key uses the low byte of
    // the id only, so 256 ids cover them all).
    void removeSets() const {
        for (uint32_t id = 0; id < 256; ++id) {
            const int set = setOf(id);
            if (set != -1) semctl(set, 0, IPC_RMID);
        }
    }

private:
    std::string folder_;
    std::string path_;
};

// Removes the set that each regular file under `folder` (not following links)
// names with `projectId`: the write locks of log files, for instance, which a
// process killed as their last attached user leaves behind (the kernel drops
// its attach, but nobody is left to remove the set).
inline void removeSetsNamedByFilesUnder(const std::string& folder, int projectId) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const key_t key = ftok(it->path().c_str(), projectId);
        const int set = key == -1 ? -1 : semget(key, 0, 0);
        if (set != -1) semctl(set, 0, IPC_RMID);
    }
}

// Runs `body` in a child process; the exit status it returns, or -1 when the
// child did not exit normally.
template <typename F>
int inChild(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts `processes` child processes that all call `attempt` at the same
// moment. Each passes `report` whether it got the lock; report holds the
// caller until every process has tried, then returns. Waits for every child;
// the number of processes that got the lock, or -1 when the race could not
// be run (a failure is added to the test).
inline int raceForLock(int processes, const std::function<void(const std::function<void(bool)>& report)>& attempt) {
    int start[2], results[2], done[2];
    if (pipe(start) != 0 || pipe(results) != 0 || pipe(done) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(start[1]);
            close(results[0]);
            close(done[1]);
            char c;
            (void)!read(start[0], &c, 1);  // all start together when the pipe closes
            attempt([&](bool got) {
                const char answer = got ? '1' : '0';
                (void)!write(results[1], &answer, 1);
                (void)!read(done[0], &c, 1);  // hold until every process has tried
            });
            _exit(0);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(results[1]);
    close(done[0]);
    close(start[1]);
    int holders = 0;
    bool allAnswered = true;
    for (int i = 0; i < processes; ++i) {
        char c = 0;
        if (read(results[0], &c, 1) != 1) {
            ADD_FAILURE() << "process " << i << " gave no answer";
            allAnswered = false;
            break;
        }
        holders += c == '1';
    }
    close(done[1]);
    close(results[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    return allAnswered ? holders : -1;
}

}  // namespace testsupport
