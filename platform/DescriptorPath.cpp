#include "platform/DescriptorPath.h"

#include <sys/stat.h>

namespace platform {

std::string descriptorPath(int fd) {
  if (fd < 0) return std::string();
  return "/proc/self/fd/" + std::to_string(fd);
}

bool descriptorIsFile(int fd, const std::string& path) {
  if (fd < 0 || path.empty()) return false;
  struct stat open, named;
  if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace platform
