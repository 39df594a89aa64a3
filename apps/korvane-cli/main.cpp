#include <cstdio>

int main(int argc, char**) {
    std::puts("korvane-cli 1.1.0");
    if (argc > 1) {
        std::fputs("error: this build has no subcommands yet.\n", stderr);
        return 2;
    }
    return 0;
}
