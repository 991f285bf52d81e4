#include <cstdio>

int main() {
    std::fprintf(stderr, "jrx: the bootstrapper core is not built yet\n");
    return 1;
}
