#include "util/SemaphoreSet.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/FileUtils.h"

int semaphoreSetOpenOrCreate(key_t key, int count, bool* created) {
    *created = false;
    int id = semget(key, 0, 0);
    if (id != -1 || errno != ENOENT) return id;
    // IPC_EXCL: of several processes that find no set, one creates it and the
    // others open that one.
    id = semget(key, count, IPC_CREAT | IPC_EXCL | 0666);
    if (id != -1) {
        *created = true;
        return id;
    }
    if (errno == EEXIST) return semget(key, 0, 0);
    return -1;
}

void semaphoreKeyFileEnsure(const std::string& path) {
    if (path.empty()) return;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd != -1) ::close(fd);
}

bool semaphoreKeyHome(std::string& home) {
    return FileUtils::getSpecialFolderPath(9, home);  // the process's home folder
}
