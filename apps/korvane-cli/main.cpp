#include <cstdio>

#include "korvane/product/product.hpp"

int main(int argc, char**) {
    // The product comes first: every reader after this (preset lists, messages) speaks for it.
    korvane::product::set_current(korvane::product::GUITAR);
    std::puts("korvane-cli 1.1.0");
    if (argc > 1) {
        std::fputs("error: this build has no subcommands yet.\n", stderr);
        return 2;
    }
    return 0;
}
