// Writes the product's icon and banner into the folder given on the command line.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pictures.hpp"

// Builds both pictures in memory before opening a file, then writes them in order, stopping at the
// first failure; exit status 2 means wrong usage, 1 a failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_pictures OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::pair<const char*, std::string> files[] = {
        {"icon.png", korvane_tools::pictures::icon_png()},
        {"banner.png", korvane_tools::pictures::banner_png()},
    };
    for (const auto& [name, bytes] : files) {
        // Opening creates or replaces the file but never creates the folder, which must already
        // exist.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}
