/*
 * Passes the process's arguments to jrxMain and returns its result as the exit status.
 */
#include "core/EntryPoint.h"

int main(int argc, char** argv) {
    return jrxMain(argc, argv);
}
