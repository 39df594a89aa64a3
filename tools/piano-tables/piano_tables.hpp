#pragma once
#include <string>
#include <vector>

namespace korvane_tools::piano_tables {

struct Document {
    std::string file_name;  // as in data/piano
    std::string text;       // the whole file
};

// The measured piano and guitar documents, fitted to the note model's rules with the shapes, key
// sets, layers, counts and telling values the engine expects: the same bytes on every run.
std::vector<Document> documents();

}  // namespace korvane_tools::piano_tables
