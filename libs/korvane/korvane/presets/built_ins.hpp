#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The preset documents built into the program. The list is built once, on first use, for the
// product current at that moment (each program sets its product first) and shared by all
// threads afterwards; only the document texts are kept, parsed again when a preset is chosen.
namespace korvane {

struct BuiltIn {
    std::string name;         // the document's "name", empty when missing or not a string
    std::string description;  // "description", likewise
    std::string family;       // "family", the group it is listed under, likewise
    std::string_view text;    // the whole document, constant inside the program
};

// The current product's built-in presets, in storage order.
const std::vector<BuiltIn>& built_ins();

// Every built-in document, the other product's too, in storage order.
std::vector<std::string_view> built_in_documents();

// The entries of `documents` whose top-level "product" is a string equal to `product` byte for
// byte. A document that is not JSON is a fault of the program and stops it.
std::vector<BuiltIn> list_built_ins(std::span<const std::string_view> documents, std::string_view product);

}  // namespace korvane
