#pragma once
// The command line every data generator shares: write each document into the folder given.
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace korvane_tools {

// `documents` is a list of records with `file_name` and `text`. Returns the program's exit code.
template <class Documents>
int write_documents(int argc, char** argv, const char* program, const Documents& documents) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", program);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    for (const auto& doc : documents) {
        std::ofstream out(dir / doc.file_name, std::ios::binary | std::ios::trunc);
        out << doc.text;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / doc.file_name).c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace korvane_tools
