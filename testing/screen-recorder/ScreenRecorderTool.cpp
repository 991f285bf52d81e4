// Saves what the X server named by DISPLAY shows of its windows as PNG files
// in the folder given by --folder=, each time the picture changes (see
// testing/support/XScreens.h), until it is asked to stop (SIGTERM or SIGINT);
// then prints the saved files, one a line.
// Exit 0, or 2 when the server cannot be reached or the usage is wrong.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testing/support/XScreens.h"

namespace {

volatile sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--folder=", 9) == 0) folder = argv[i] + 9;
    }
    const char* display = getenv("DISPLAY");
    if (folder.empty() || !display) {
        std::fprintf(stderr, "usage: DISPLAY=:N jrx_test_screen_recorder --folder=<folder>\n");
        return 2;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    testsupport::ScreenRecorder recorder(display, folder);
    if (!recorder.ok()) {
        std::fprintf(stderr, "jrx_test_screen_recorder: cannot open display %s\n", display);
        return 2;
    }
    // The signal may come between the test and the sleep: the sleep is short.
    while (!gStop) usleep(50 * 1000);
    recorder.stop();
    for (const std::string& f : recorder.files()) std::printf("%s\n", f.c_str());
    return 0;
}
