/*
 * Translates between OSC messages and the video box: request_sent reads a make-video message by
 * argument position into a Request, and reply sends news back to the address stored in it. The
 * small readers at the top turn a missing or wrongly typed argument into an absent value, so only
 * a missing MIDI path drops a message. Problems with the folder or the choices travel inside the
 * request as texts. progress_news prepares the percentage and remaining time for a running job.
 */
#include "korvane/video/hand/news.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "korvane/osc/reply.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane/video/make/progress.hpp"
#include "korvane/video/song/song.hpp"
#include "korvane_base/ascii_space.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane::video::hand {
namespace {

// The pointer leads into the caller's arguments, as does the view text_arg makes from it, so
// anything that outlives the message must be copied, as request_sent does.
const std::string* text_at(std::span<const osc::Arg> args, std::size_t i) {
    if (i >= args.size()) return nullptr;
    const auto* s = std::get_if<osc::Str>(&args[i]);
    return s ? &s->value : nullptr;
}

std::optional<std::string_view> text_arg(std::span<const osc::Arg> args, std::size_t i) {
    const std::string* s = text_at(args, i);
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

std::optional<double> number_arg(std::span<const osc::Arg> args, std::size_t i) {
    if (i >= args.size()) return std::nullopt;
    if (const auto* n = std::get_if<osc::Int>(&args[i])) return n->value;
    if (const auto* f = std::get_if<osc::Float>(&args[i])) return f->value;
    return std::nullopt;
}

// A switch sent as a number: anything but zero is on; missing, on.
bool switch_arg(std::span<const osc::Arg> args, std::size_t i) {
    const auto n = number_arg(args, i);
    return !n || *n != 0.0;
}

}  // namespace

void reply(const std::optional<platform::udp::Address>& to, std::string_view status, std::int32_t number,
           std::string_view text) {
    if (!to) return;
    // The local address has to be of the same family as the target, since an IPv4 socket cannot
    // send to an IPv6 address.
    const auto local = to->family() == platform::udp::Address::Family::V4 ? platform::udp::Address::loopback_v4(0)
                                                                          : platform::udp::Address::loopback_v6(0);
    auto socket = platform::udp::Socket::bind(local);
    if (!socket) return;
    const std::array<osc::Arg, 3> args = {osc::Str{std::string(status)}, osc::Int{number}, osc::Str{std::string(text)}};
    (void)socket->send_to(osc::answer_bytes("/qx/video", args), *to);
}

std::optional<Request> request_sent(std::span<const osc::Arg> arguments, const platform::udp::Address& sender) {
    // The count is held to the real size because span::first with more than the span holds is
    // undefined: 5 arguments stay 5, and 15 become 13.
    const std::span<const osc::Arg> args = arguments.first(std::min<std::size_t>(arguments.size(), 13));
    const std::string* midi = text_at(args, 0);
    if (midi == nullptr) return std::nullopt;
    Request r;
    r.midi = *midi;
    const std::string_view typed_title = korvane_base::trim(text_arg(args, 1).value_or(""));
    // A title of nothing but spaces is empty after trimming, so the one derived from the MIDI path
    // is used.
    r.title = first_characters(typed_title.empty() ? song::title_of(*midi) : typed_title, 200);
    if (const auto mark = text_arg(args, 2); mark && !mark->empty()) r.from_composer = std::string(*mark);
    r.folder = folder_sent(text_arg(args, 8));
    std::optional<std::int64_t> position;
    // Saturating keeps a huge float within the integer's range; choices_sent then clamps the
    // position to 0 to 1000.
    if (const auto n = number_arg(args, 12))
        position = korvane_base::saturating_cast<std::int64_t>(draw::round_away(*n));
    // The message's order differs from the parameter order: the progress bar is argument 11 but is
    // passed before the picture (9) and the note colour (10). The two switches before it are 6 and
    // 7.
    r.choices = choices_sent(text_arg(args, 3), text_arg(args, 4), text_arg(args, 5), switch_arg(args, 6),
                             switch_arg(args, 7), switch_arg(args, 11), text_arg(args, 9), text_arg(args, 10), position);
    r.reply = sender;
    return r;
}

ProgressNews progress_news(std::uint32_t permille, std::uint32_t seconds_left, double elapsed_seconds) {
    // The division drops the remainder, so 999 thousandths show as 99 and 100 appears only at
    // 1000.
    ProgressNews news{static_cast<std::int32_t>(permille / 10), {}};
    std::optional<std::uint32_t> left;
    if (seconds_left != make::Progress::UNKNOWN) {
        left = seconds_left;
    } else if (permille >= 20) {
        // At 250 thousandths after 30 seconds this gives 30 * 750 / 250 = 90 seconds. The
        // threshold of 20 also keeps the divisor from being zero, and a count above 1000 gives a
        // negative rest, which the next line raises to 0.
        const double rest = std::ceil(elapsed_seconds * (1000.0 - permille) / permille);
        left = korvane_base::saturating_cast<std::uint32_t>(std::max(rest, 0.0));
    }
    // Minutes are not carried into hours: 65 seconds read "1:05 left" and 3700 read "61:40 left".
    if (left) news.left = fmt::format("{}:{:02} left", *left / 60, *left % 60);
    return news;
}

std::optional<std::filesystem::path> Saved::shown_path(const std::optional<Saved>& saved, std::string_view status) {
    // Any other text in the status line ends the offer, even though the saved path is still
    // stored.
    if (!saved || saved->shown != status) return std::nullopt;
    return saved->path;
}

}  // namespace korvane::video::hand
