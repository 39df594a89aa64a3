#include "korvane/product/maker.hpp"

namespace korvane::product {

// Written by the build into a file of its own (libs/korvane/CMakeLists.txt).
namespace build_places {
extern const char install_prefix[];
extern const char source_tree[];
}  // namespace build_places

std::filesystem::path install_prefix() { return build_places::install_prefix; }
std::filesystem::path source_tree() { return build_places::source_tree; }

}  // namespace korvane::product
