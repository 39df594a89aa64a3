#include <cstdio>

#include <fmt/format.h>

#include "korvane/product/product.hpp"
#include "korvane_base/version.hpp"

int main(int argc, char**) {
    // The product comes first: every reader after this (preset lists, messages) speaks for it.
    korvane::product::set_current(korvane::product::GUITAR);
    fmt::print("korvane-cli {}\n", korvane_base::VERSION);
    if (argc > 1) {
        std::fputs("error: this build has no subcommands yet.\n", stderr);
        return 2;
    }
    return 0;
}
