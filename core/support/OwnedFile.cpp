#include "core/support/OwnedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Users.h"

namespace {

void setError(std::string* errorText, const std::string& text) {
  if (errorText) *errorText = text;
}

// Empties the folder open at `fd` (closed here), depth first; entries are
// opened relative to their folder without following links.
bool emptyFolder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  int savedErrno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      ok = false;
      savedErrno = errno;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !emptyFolder(child) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
        ok = false;
        savedErrno = errno;
      }
    } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
      ok = false;
      savedErrno = errno;
    }
  }
  ::closedir(dir);
  if (!ok) errno = savedErrno;
  return ok;
}

}  // namespace

OwnedFile::Owner OwnedFile::consoleUser() {
  Owner owner;
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  if (platform::Users::consoleUser(uid, name, gid)) {
    owner.valid = true;
    owner.uid = uid;
    owner.gid = gid;
  }
  return owner;
}

bool OwnedFile::ensureFolder(const std::string& path, const Owner& owner) {
  if (path.empty()) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT || p[0] != '/') return false;
  const size_t slash = p.find_last_of('/');
  if (slash > 0 && !ensureFolder(p.substr(0, slash), owner)) return false;
  if (::mkdir(p.c_str(), 0755) != 0) {
    // Another process may have made it meanwhile.
    return errno == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (owner.valid) {
    // Fails harmlessly when an unprivileged process names another user.
    int ignored = ::fchown(fd, owner.uid, owner.gid);
    (void)ignored;
  }
  ::fchmod(fd, 0755);
  ::close(fd);
  return true;
}

bool OwnedFile::read(const std::string& path, std::string& content, size_t maxBytes) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string text;
  char buffer[4096];
  while (text.size() < maxBytes) {
    const size_t want = std::min(sizeof buffer, maxBytes - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  content.swap(text);
  return true;
}

bool OwnedFile::write(const std::string& path, const std::string& content, mode_t mode,
                      const Owner& owner, std::string* errorText) {
  if (path.empty()) {
    setError(errorText, "empty path");
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        mode & 0777);
  if (fd < 0) {
    setError(errorText, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    setError(errorText, "not a regular file of its own");
    return false;
  }
  if (st.st_uid != ::geteuid() && !(owner.valid && st.st_uid == owner.uid)) {
    ::close(fd);
    setError(errorText, "the file belongs to another user");
    return false;
  }
  bool ok = ::ftruncate(fd, 0) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!ok) setError(errorText, std::strerror(errno));
  if (ok && ::fchmod(fd, mode & 0777) != 0) {
    ok = false;
    setError(errorText, std::strerror(errno));
  }
  if (ok && owner.valid && (st.st_uid != owner.uid || st.st_gid != owner.gid)) {
    // Giving the file away needs root; for the same user it is a no-op.
    int ignored = ::fchown(fd, owner.uid, owner.gid);
    (void)ignored;
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool OwnedFile::removeTree(const std::string& path) {
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!emptyFolder(fd)) return false;
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}
