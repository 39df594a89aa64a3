#pragma once
#include <string>
#include <vector>

// "First Light", the song the main job renders: about 32 s of a fingerpicked steel-string
// accompaniment in G (channel 1) with a melody over its second half (channel 2), ending on a
// strummed chord. Composed for Korvane; the tables in demo_song.cpp are its score. Rerun
// build/ci/tools/make_demo data/demo after changing them; the generated-data test compares bytes.
namespace korvane_tools::demo {

struct Document {
    std::string file_name;  // "first-light.mid"
    std::string text;       // the Standard MIDI File's bytes
};

std::vector<Document> documents();

}  // namespace korvane_tools::demo
