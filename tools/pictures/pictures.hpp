#pragma once
#include <string>

// The product's pictures, drawn from a few shapes so that they can be reviewed and remade: the
// icon (256 x 256, RGBA: a sound hole with six strings across it on a rounded square) and the
// banner (2079 x 756, RGB: strings running across a dusk-coloured field). Both are PNG files,
// the same bytes on every run.
namespace korvane_tools::pictures {

std::string icon_png();
std::string banner_png();

}  // namespace korvane_tools::pictures
