// The project's stand-in for the desktop application (and the
// application-manager host, built from the same source under its own name).
// It records every start: one line "launch" followed by one line per
// argument, appended to "launches.log" in the folder that holds the
// executable, then exits 0.
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::string folder(self);
  folder = folder.substr(0, folder.rfind('/'));
  std::ofstream log(folder + "/launches.log", std::ios::app);
  log << "launch uid=" << getuid() << "\n";
  for (int i = 1; i < argc; ++i) log << argv[i] << "\n";
  log << "end\n";
  return log ? 0 : 1;
}
