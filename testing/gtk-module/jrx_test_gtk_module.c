/* A toolkit module that a display's settings could name by its path, as a
   user who owns the display might plant one: once loaded into a process it
   leaves a file beside itself ("<library>.loaded"), so a test can tell that
   it ran. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

static void markLoaded(void) __attribute__((constructor));

static void markLoaded(void) {
    Dl_info info;
    char marker[PATH_MAX];
    if (!dladdr((void*)&markLoaded, &info) || !info.dli_fname) return;
    if (snprintf(marker, sizeof marker, "%s.loaded", info.dli_fname) >= (int)sizeof marker) return;
    int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

/* The entry point the toolkit calls in its modules. */
void gtk_module_init(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
}
