/*
 * Turns the argument lists of render messages into checked requests, builds the "/qx/rendered"
 * answer and measures how much memory a waiting request holds. Both readers go through the same
 * small helpers, which tell a missing or unusable argument from a good one, so the readers only
 * decide whether that means a default or a refusal. The id is read before the first check that can
 * refuse, so a refusal carries it back to the requester. The sizes feed the byte bound of
 * RequestQueue.
 */
#include "korvane/osc/requests.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/osc/ask.hpp"
#include "korvane/osc/reply.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane::osc {

namespace {

// Positions count from 1, as in the message's description; 0 or a position past the end gives
// null.
const Arg* at(std::span<const Arg> args, std::size_t position) noexcept {
    return position >= 1 && position <= args.size() ? &args[position - 1] : nullptr;
}

std::optional<double> number_at(std::span<const Arg> args, std::size_t position) noexcept {
    const Arg* a = at(args, position);
    return a ? number_of(*a) : std::nullopt;
}

// A missing argument and one that is not a text both give an empty string, which wav_path then
// refuses for an output file.
std::string text_at(std::span<const Arg> args, std::size_t position) {
    const Arg* a = at(args, position);
    const auto* s = a ? std::get_if<Str>(a) : nullptr;
    return s ? s->value : std::string();
}

// Rounds halves away from zero (2.5 gives 3) and holds values beyond 32 bits at the nearest limit;
// no number gives 0.
std::int32_t id_at(std::span<const Arg> args, std::size_t position) noexcept {
    const auto v = number_at(args, position);
    return v ? korvane_base::saturating_cast<std::int32_t>(std::round(*v)) : 0;
}

// A rate out of range is dropped, not clamped: 4000 leaves the request without a rate. NaN fails
// both comparisons and is dropped too.
std::optional<double> rate_at(std::span<const Arg> args, std::size_t position) noexcept {
    const auto v = number_at(args, position);
    if (v && *v >= 8000.0 && *v <= 192000.0) return v;
    return std::nullopt;
}

float level_of(double db) noexcept { return static_cast<float>(std::clamp(db, -60.0, 12.0)); }

// The one place a request's WAV file may go: any absolute path whose name ends in ".wav"
// (ASCII case ignored). A relative path would land wherever this program happens to run.
bool wav_path(std::string_view path) noexcept {
    // The length test keeps `size() - 4` from wrapping around.
    if (path.empty() || path.front() != '/' || path.size() < 4) return false;
    const std::string_view tail = path.substr(path.size() - 4);
    constexpr std::string_view wav = ".wav";
    return std::equal(tail.begin(), tail.end(), wav.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

}  // namespace

void RenderAsk::answer(std::string_view status, std::string_view message) const {
    // The file goes back whole, for a requester that tells its renders apart by their files,
    // unless it is too long for the answer to fit a datagram (reply cuts it then).
    const auto args = rendered_args(id, status, text::lossy_utf8(out.native()), message);
    reply(reply_to, "/qx/rendered", args);
}

std::vector<Arg> rendered_args(std::int32_t id, std::string_view status, std::string_view path,
                               std::string_view message) {
    return {Int{id}, Str{std::string(status)}, Str{std::string(path)}, Str{std::string(message)}};
}

// RequestQueue adds this when a request goes in and works it out again when it comes out, so it
// must depend only on contents that a move carries along.
std::size_t held_bytes(const VideoAsk& ask) noexcept {
    std::size_t bytes = sizeof ask + ask.args.size() * sizeof(Arg);
    for (const Arg& a : ask.args)
        if (const auto* s = std::get_if<Str>(&a)) bytes += s->value.size();
    return bytes;
}

std::size_t held_bytes(const RenderAsk& ask) noexcept {
    std::size_t bytes = sizeof ask + ask.part.native().size() + ask.out.native().size();
    for (const BandPart& p : ask.band) bytes += sizeof p + p.file.native().size();
    return bytes;
}

std::size_t held_bytes(const PresetAsk& ask) noexcept { return sizeof ask + (ask.name ? ask.name->size() : 0); }
std::size_t held_bytes(const ChannelsAsk& ask) noexcept {
    return sizeof ask + ask.channels.size() * sizeof(std::int64_t);
}
std::size_t held_bytes(const SpaceAsk& ask) noexcept { return sizeof ask + ask.name.size(); }

std::expected<RenderAsk, RenderRefused> read_render(std::span<const Arg> args, const Address& from) {
    RenderAsk r;
    r.part = text_at(args, 1);
    const std::string out = text_at(args, 2);
    r.id = id_at(args, 3);
    r.rate = rate_at(args, 4);
    if (const auto db = number_at(args, 5)) r.level = level_of(*db);
    r.reply_to = from;
    if (!wav_path(out)) return std::unexpected(RenderRefused{r.id, "the WAV file must be an absolute path ending in .wav"});
    r.out = out;
    return r;
}

std::expected<RenderAsk, RenderRefused> read_render_band(std::span<const Arg> args, const Address& from) {
    RenderAsk r;
    r.part = text_at(args, 1);
    r.id = id_at(args, 2);
    r.rate = rate_at(args, 3);
    r.reply_to = from;
    const auto refuse = [&](std::string text) { return std::unexpected(RenderRefused{r.id, std::move(text)}); };
    // Three leading arguments, then threes: 6 make one part, 9 make two, 8 are refused (5 % 3 is
    // 2). At least one part is therefore certain, which `front()` below relies on.
    if (args.size() < 6 || (args.size() - 3) % 3 != 0)
        return refuse("after the rate, a channel, a band level and a file for each part");
    for (std::size_t first = 4; first + 2 <= args.size(); first += 3) {
        const auto channel = number_at(args, first);
        // NaN never equals its own floor, so it is refused here, before the cast to a small
        // integer.
        if (!channel || *channel != std::floor(*channel) || *channel < 1.0 || *channel > 16.0)
            return refuse("a channel that isn't a whole number from 1 to 16");
        const auto c = static_cast<std::uint8_t>(*channel);
        const auto db = number_at(args, first + 1);
        if (!db) return refuse(fmt::format("channel {}'s band level is not a number", c));
        const auto* file = std::get_if<Str>(at(args, first + 2));
        if (!file) return refuse(fmt::format("channel {}'s file is not a path", c));
        if (!wav_path(file->value))
            return refuse(fmt::format("channel {}'s file must be an absolute path ending in .wav", c));
        if (std::ranges::any_of(r.band, [&](const BandPart& p) { return p.channel == c; }))
            return refuse(fmt::format("channel {} is given twice", c));
        r.band.push_back(BandPart{level_of(*db), c, file->value});
    }
    // Checked after the parts, so a faulty part is reported first; distinct channels already hold
    // the list to 16.
    if (r.band.size() > 4) return refuse(fmt::format("{} parts: at most 4", r.band.size()));
    r.out = r.band.front().file;
    return r;
}

}  // namespace korvane::osc
