#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The composing program's icon as a song video's end card shows it: a note head and flagged stem
// over five stave lines on a rounded square shading from indigo to teal. Drawn from its shapes at
// each size it is needed in (not scaled from one bitmap), as an RGBA PNG file, the same bytes on
// every run.
namespace korvane_tools::video_pictures {

std::string tessaly_png(std::uint32_t size);

struct Document {
    std::string file_name;
    std::string text;
};

// The files of data/video: the icon at the two sizes the end card uses.
std::vector<Document> documents();

}  // namespace korvane_tools::video_pictures
