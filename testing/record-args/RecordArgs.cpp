// jrx_test_record_args OUTPUT STATUS [ARGS...]: a recording stand-in for
// commands the installer runs (the elevation command in tests). Writes every
// argument after STATUS, one a line, to OUTPUT and exits with STATUS; a
// STATUS of "signal" ends the process with SIGKILL instead.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    {
        std::ofstream out(argv[1], std::ios::trunc);
        for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
    }
    if (std::strcmp(argv[2], "signal") == 0) std::raise(SIGKILL);
    return std::atoi(argv[2]);
}
