#pragma once
#include <filesystem>
#include <string_view>

// Who makes the programs and where they were built and installed: the maker's notice and web
// page that About shows (the plug-in's factory names the same page), and the two folders the
// programs look in for the documents they ship with. Constants; any thread.
namespace korvane::product {

inline constexpr std::string_view MAKER = "Ostrel";
inline constexpr std::string_view MAKER_NOTICE =
    "Made by Ostrel. Free to use; the libraries and fonts it carries keep their own licences.";
inline constexpr std::string_view WEB_PAGE = "https://ostrel.example/korvane";

// The install prefix the programs were built for, and the source tree they were built from.
std::filesystem::path install_prefix();
std::filesystem::path source_tree();

}  // namespace korvane::product
