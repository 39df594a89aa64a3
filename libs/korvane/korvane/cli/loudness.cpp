/*
 * Measures loudness and true peak for each file in the arguments and reports them as text lines or
 * as one JSON array. For each file a fresh `Measuring` is handed to `decode_into`, which feeds it
 * the stream's rate and then blocks of samples; the figures are read from it only once decoding
 * has succeeded. When a target is given, the kept channels then go through `level_to`, whose
 * result joins the same report. The first failure of any kind ends the loop and becomes the
 * command's outcome.
 */
#include "korvane/cli/loudness.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvane/cli/json.hpp"
#include "korvane/cli/text_numbers.hpp"
#include "korvane/files/standard_output.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/level_to.hpp"
#include "korvane_core/loudness/true_peak.hpp"

namespace korvane::cli {
namespace {

// The path's last component as text: none for a path that ends in "..", or that has none.
std::string last_component(const std::filesystem::path& p) {
    // Strips the path from its end until a real name shows: "takes/song.wav/" has an empty
    // filename first, then its parent gives "song.wav"; a trailing "." is dropped the same way.
    std::filesystem::path rest = p;
    while (!rest.empty()) {
        const auto name = rest.filename();
        if (name == "..") return "";
        if (!name.empty() && name != ".") return korvane::text::lossy_utf8(name.string());
        // A root such as "/" is its own parent, so without this test the loop would never end.
        if (rest == rest.parent_path()) return "";
        rest = rest.parent_path();
    }
    return "";
}

// Measures a file as it is read, block by block, so its length costs no memory; keeps its two
// channels only when they are to be levelled afterwards.
class Measuring final : public korvane_core::audio::Sink {
public:
    explicit Measuring(bool keep) : keep_(keep) {}

    // Must run before `take`: the integrated meter needs the rate, so it exists only from here on,
    // and `take` uses it without checking.
    std::optional<std::string> begin(const korvane_core::audio::Stated& stated) override {
        rate = stated.rate;
        integrated_.emplace(rate);
        if (keep_) {
            korvane_core::audio::reserve_stated(left, stated.frames, stated.exact);
            korvane_core::audio::reserve_stated(right, stated.frames, stated.exact);
        }
        return std::nullopt;
    }

    std::optional<std::string> take(std::span<const float> stereo) override {
        // Samples come interleaved, left then right: four floats l0 r0 l1 r1 make n = 2 frames,
        // split below into one buffer per channel because the meters take the channels apart.
        const std::size_t n = stereo.size() / 2;
        block_left_.resize(n);
        block_right_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            block_left_[i] = stereo[2 * i];
            block_right_[i] = stereo[2 * i + 1];
        }
        integrated_->add(block_left_, block_right_);
        peak_.add(block_left_, block_right_);
        frames += n;
        if (keep_) {
            left.insert(left.end(), block_left_.begin(), block_left_.end());
            right.insert(right.end(), block_right_.begin(), block_right_.end());
        }
        return std::nullopt;
    }

    // Before `begin` has run there is no meter, and the answer is minus infinity, the level of
    // silence.
    double lufs() const { return integrated_ ? integrated_->lufs() : -std::numeric_limits<double>::infinity(); }
    double true_peak_db() const { return peak_.db(); }

    double rate = 0.0;
    std::uint64_t frames = 0;
    std::vector<float> left, right;  // the whole take, when kept

private:
    bool keep_;
    std::optional<korvane_core::loudness::IntegratedMeter> integrated_;
    korvane_core::loudness::TruePeakMeter peak_;
    // Scratch for the block in hand, kept as members so that their storage is reused from one
    // `take` to the next.
    std::vector<float> block_left_, block_right_;
};

// The "lufs" here is the loudness after levelling, while the enclosing object's "lufs" is the one
// measured.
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

Outcome run_loudness(const LoudnessArgs& args) {
    // A failed write gives status 2, which sets it apart from a file that cannot be decoded or
    // levelled, status 1.
    const auto print = [](const std::string& text) -> Outcome {
        if (auto printed = print_result(text); !printed) return std::unexpected(CommandFailure{2, cannot_write_output(printed.error())});
        return {};
    };
    Json list = Json::array();
    for (const auto& file : args.files) {
        Measuring measured(args.to.has_value());
        if (auto read = korvane_core::audio::decode_into(file, measured, korvane_base::Pipes::read); !read)
            return std::unexpected(CommandFailure{1, read.error()});
        const double rate = measured.rate;
        const double lufs = measured.lufs();
        const double peak = measured.true_peak_db();
        // Frames count sample pairs, so 96000 frames at a rate of 48000 are 2 seconds.
        const double seconds = static_cast<double>(measured.frames) / rate;
        std::optional<korvane_core::loudness::Levelled> levelled;
        if (args.to) {
            // Levelling works on the whole take, with working copies of its own.
            try {
                levelled = korvane_core::loudness::level_to(measured.left, measured.right, rate, *args.to);
            } catch (const std::bad_alloc&) {
                return std::unexpected(
                    CommandFailure{1, fmt::format("{}: {}", file.string(), korvane_core::audio::TOO_LONG)});
            }
        }
        if (args.json) {
            Json o = Json::object();
            o["file"] = korvane::text::lossy_utf8(file.string());
            // The key is present in each object, null when no target was asked for.
            o["levelled"] = levelled ? levelled_json(*levelled) : Json(nullptr);
            o["lufs"] = lufs;
            o["seconds"] = seconds;
            o["true_peak"] = peak;
            list.push_back(std::move(o));
            continue;
        }
        // The last column is worked out before rounding, so it can differ by a tenth from the two
        // figures shown: -14.04 and -1.06 print as -14.0 and -1.1, yet their distance of 12.98
        // prints as 13.0.
        std::string line = fmt::format("{:<44} {:>6} LUFS   true peak {:>5} dB   peak over loudness {:>4} dB\n",
                                       text::printable(last_component(file)), fixed_text(lufs, 1), signed_fixed_text(peak, 1),
                                       fixed_text(peak - lufs, 1));
        // The empty first column pads this line so that its text starts under the figures above.
        if (levelled) line += fmt::format("{:<44} {}\n", "", levelled->says());
        // Returning here keeps the next file from being decoded once the output has failed.
        if (auto printed = print(line); !printed) return printed;
    }
    if (args.json) return print(pretty(list) + "\n");
    return {};
}

}  // namespace korvane::cli
