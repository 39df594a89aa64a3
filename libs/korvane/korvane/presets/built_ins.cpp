/*
 * Picks one product's presets out of the JSON documents embedded in the program.
 * `built_in_documents` gathers the texts, `list_built_ins` parses and filters them, and
 * `built_ins` keeps the result for the program's life.
 */
#include "korvane/presets/built_ins.hpp"

#include <nlohmann/json.hpp>

#include "korvane/embedded/presets.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/fatal.hpp"

namespace korvane {
namespace {

std::string text_member(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<BuiltIn> list_built_ins(std::span<const std::string_view> documents, std::string_view product) {
    std::vector<BuiltIn> out;
    for (const std::string_view text : documents) {
        nlohmann::json doc;
        try {
            doc = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& e) {
            korvane_base::fatal(std::string("a built-in preset's file: ") + e.what());
        }
        // Valid JSON that is no object is passed over, unlike text that does not parse.
        if (!doc.is_object()) continue;
        const auto p = doc.find("product");
        if (p == doc.end() || !p->is_string() || p->get_ref<const std::string&>() != product) continue;
        // `text` is a view, so the document's characters must outlive the entry.
        out.push_back({text_member(doc, "name"), text_member(doc, "description"), text_member(doc, "family"), text});
    }
    return out;
}

std::vector<std::string_view> built_in_documents() {
    std::vector<std::string_view> out;
    for (const auto& f : embedded::presets::files()) out.push_back(f.bytes);
    return out;
}

const std::vector<BuiltIn>& built_ins() {
    // A static local is initialised once even when several threads arrive together; a later change
    // of product does not alter it.
    static const std::vector<BuiltIn> list = [] {
        const auto documents = built_in_documents();
        return list_built_ins(documents, product::current().name);
    }();
    return list;
}

}  // namespace korvane
