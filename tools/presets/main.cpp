// Writes the built-in preset documents into the folder given on the command line.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "preset_design.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_presets OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    for (const auto& doc : korvane_tools::presets::documents()) {
        std::ofstream out(dir / doc.file_name, std::ios::binary | std::ios::trunc);
        out << doc.text;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / doc.file_name).c_str());
            return 1;
        }
    }
    return 0;
}
