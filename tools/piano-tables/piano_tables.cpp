/*
 * Gathers the documents of the five families into one list, in a fixed order from voicing to
 * residuals.
 */
#include "piano_tables.hpp"

#include "documents.hpp"

namespace korvane_tools::piano_tables {

std::vector<Document> documents() {
    std::vector<Document> out;
    for (auto make : {voicing_documents, regulation_documents, ring_documents, tone_documents, residual_documents})
        for (auto& d : make()) out.push_back(std::move(d));
    return out;
}

}  // namespace korvane_tools::piano_tables
