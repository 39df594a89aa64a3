#include "korvane/cli/loudness.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvane/cli/json.hpp"
#include "korvane/cli/text_numbers.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/level_to.hpp"
#include "korvane_core/loudness/true_peak.hpp"

namespace korvane::cli {
namespace {

// The path's last component as text: none for a path that ends in "..", or that has none.
std::string last_component(const std::filesystem::path& p) {
    std::filesystem::path rest = p;
    while (!rest.empty()) {
        const auto name = rest.filename();
        if (name == "..") return "";
        if (!name.empty() && name != ".") return korvane::text::lossy_utf8(name.string());
        if (rest == rest.parent_path()) return "";
        rest = rest.parent_path();
    }
    return "";
}

Json levelled_json(const korvane_core::loudness::Levelled& l) {
    Json o = Json::object();
    o["gain"] = l.gain_db;
    o["limited"] = l.limit_db;
    o["limited_share"] = l.limited_share;
    o["lufs"] = l.after_lufs;
    o["true_peak"] = l.peak_db;
    return o;
}

}  // namespace

Outcome run_loudness(const LoudnessArgs& args, std::FILE* out) {
    Json list = Json::array();
    for (const auto& file : args.files) {
        auto decoded = korvane_core::audio::decode(file);
        if (!decoded) return std::unexpected(CommandFailure{1, decoded.error()});
        std::vector<float> left, right;
        left.reserve(decoded->samples.size() / 2 + 1);
        right.reserve(decoded->samples.size() / 2 + 1);
        for (std::size_t i = 0; i < decoded->samples.size(); ++i) (i % 2 ? right : left).push_back(decoded->samples[i]);
        decoded->samples = {};
        const double rate = decoded->rate;
        const double lufs = korvane_core::loudness::integrated(left, right, rate);
        const double peak = korvane_core::loudness::true_peak_db(left, right);
        const double seconds = static_cast<double>(left.size()) / rate;
        std::optional<korvane_core::loudness::Levelled> levelled;
        if (args.to) levelled = korvane_core::loudness::level_to(left, right, rate, *args.to);
        if (args.json) {
            Json o = Json::object();
            o["file"] = korvane::text::lossy_utf8(file.string());
            o["levelled"] = levelled ? levelled_json(*levelled) : Json(nullptr);
            o["lufs"] = lufs;
            o["seconds"] = seconds;
            o["true_peak"] = peak;
            list.push_back(std::move(o));
            continue;
        }
        std::string line = fmt::format("{:<44} {:>6} LUFS   true peak {:>5} dB   peak over loudness {:>4} dB\n",
                                       last_component(file), fixed_text(lufs, 1), signed_fixed_text(peak, 1),
                                       fixed_text(peak - lufs, 1));
        if (levelled) line += fmt::format("{:<44} {}\n", "", levelled->says());
        std::fputs(line.c_str(), out);
        std::fflush(out);
    }
    if (args.json) std::fputs((pretty(list) + "\n").c_str(), out);
    return {};
}

}  // namespace korvane::cli
