#include "korvane/files/json_document.hpp"

#include "korvane/text/printable.hpp"
#include "korvane_base/json_text.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane {
namespace {

// The library quotes the token it read last ("last read: '…'", "parsing '…'") whole, and a
// token may be a string of megabytes: that quote is cut as every quote of outside text is.
std::string token_cut(std::string_view what) {
    for (const std::string_view opening : {"last read: '", "parsing '"}) {
        const auto at = what.find(opening);
        if (at == std::string_view::npos) continue;
        const auto start = at + opening.size();
        // The quote ends the message, or is followed by what the library expected.
        auto end = what.rfind("'; expected ");
        if (end == std::string_view::npos || end < start) end = what.ends_with('\'') ? what.size() - 1 : std::string_view::npos;
        if (end == std::string_view::npos || end < start) continue;
        return std::string(what.substr(0, start)) + korvane_base::quoted_text(what.substr(start, end - start)) +
               std::string(what.substr(end));
    }
    return std::string(what);
}

// The library's message without the name of its exception ("[json.exception.parse_error.101] "),
// and with the bytes of the document it quotes ("last read: '…'") made safe to show.
std::string plain_words(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return text::printable(token_cut(what));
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
