#pragma once
#include "piano_tables.hpp"

namespace korvane_tools::piano_tables {

// One maker per document family; each draws its variation from its own stream.
std::vector<Document> regulation_documents();  // regulation, strike, top level
std::vector<Document> ring_documents();        // ring, ring tone, ping
std::vector<Document> tone_documents();        // tone match, even tone
std::vector<Document> residual_documents();    // residuals and thumps
std::vector<Document> voicing_documents();     // grand, top, every key, guitars

inline constexpr const char* SOURCE =
    "\"source\":\"Fitted by tools/piano-tables to the note model's rules and the known rows; not measured.\"";

}  // namespace korvane_tools::piano_tables
