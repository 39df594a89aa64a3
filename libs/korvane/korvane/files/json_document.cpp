#include "korvane/files/json_document.hpp"

#include "korvane_base/json_text.hpp"

namespace korvane {

std::expected<nlohmann::json, std::string> json_document(std::string_view text) {
    if (auto fault = korvane_base::zero_byte_fault(text)) return std::unexpected(std::move(*fault));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace korvane
