#pragma once
#include <string>
#include <vector>

// The sound design of the built-in presets, as compact tables, and the writer that turns it into
// the preset documents kept under data/presets. The documents are reviewable data: rerun the
// generator after changing a table here, and the documents test shows any difference.
namespace korvane_tools::presets {

struct Document {
    std::string file_name;  // storage order first: "07-andalusia.json"
    std::string text;       // the whole document, ending in a newline
};

// All documents, in storage order. Stops the program (fatal) when a table sets a knob that does
// not exist or lies outside its range.
std::vector<Document> documents();

}  // namespace korvane_tools::presets
