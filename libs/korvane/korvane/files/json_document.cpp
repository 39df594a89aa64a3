#include "korvane/files/json_document.hpp"

#include "korvane/text/printable.hpp"
#include "korvane_base/json_text.hpp"

namespace korvane {
namespace {

// The library's message without the name of its exception ("[json.exception.parse_error.101] "),
// and with the bytes of the document it quotes ("last read: '…'") made safe to show.
std::string plain_words(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return text::printable(what);
}

}  // namespace

std::expected<nlohmann::json, std::string> json_document(std::string_view text) {
    if (auto fault = korvane_base::zero_byte_fault(text)) return std::unexpected(std::move(*fault));
    if (auto fault = korvane_base::nesting_fault(text)) return std::unexpected(std::move(*fault));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(plain_words(e.what()));
    }
}

}  // namespace korvane
