#include "korvane/product/maker.hpp"

namespace korvane::product {

// Set by the build for this file alone.
std::filesystem::path install_prefix() { return KORVANE_INSTALL_PREFIX; }
std::filesystem::path source_tree() { return KORVANE_SOURCE_DIR; }

}  // namespace korvane::product
