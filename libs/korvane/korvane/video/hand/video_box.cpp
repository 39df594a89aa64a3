/*
 * Scales a chosen picture until it covers the video's picture area, keeps it for colour picking,
 * and works out the small texts and positions the box shows. `thumb` drives the picture work: it
 * calls `cover`, which takes its sizes from `cover_size`, and keeps the result in the box until
 * the picture, shape or theme changes. `shown_from` and `picked` then take that result and speak
 * in cover pixels; `picked` applies `factor` to reach the stored picture, which may be smaller.
 */
#include "korvane/video/hand/video_box.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/text/lossy_utf8.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane/video/hand/small_picture.hpp"
#include "korvane/video/palette/palette.hpp"
#include "korvane_base/numeric.hpp"
#include "platform/picture/transform.hpp"

namespace korvane::video::hand {
namespace {

using draw::round_away;

// A full picture larger than this is made smaller: 36 MB of R, G, B is plenty for a preview's
// picking, and a 20000-pixel-wide panorama would otherwise cost hundreds.
constexpr double MOST_PIXELS = 12'000'000.0;

// Saturates after rounding, so an outsized product becomes the largest value instead of an
// undefined conversion.
std::uint32_t whole(double x) { return korvane_base::saturating_cast<std::uint32_t>(round_away(x)); }

}  // namespace

Fit Thumb::fit() const noexcept {
    // Sideways is tested first, so it wins if both sides exceed the area.
    if (area_width < cover_width) return Fit::Sideways;
    if (area_height < cover_height) return Fit::UpDown;
    return Fit::Exact;
}

std::array<std::uint32_t, 2> picture_area(bool landscape) noexcept {
    return landscape ? std::array<std::uint32_t, 2>{1920, 560} : std::array<std::uint32_t, 2>{1080, 1188};
}

draw::Colour theme_background(draw::ThemeName theme) noexcept {
    switch (theme) {
        case draw::ThemeName::Warm:
            return {0x15, 0x11, 0x0F};
        case draw::ThemeName::Light:
            return {0xE9, 0xEC, 0xF0};
        case draw::ThemeName::Quarn:
            break;
    }
    return {0x0F, 0x11, 0x15};
}

Thumb cover_size(std::uint32_t width, std::uint32_t height, bool landscape) {
    Thumb t;
    t.landscape = landscape;
    const auto [aw, ah] = picture_area(landscape);
    t.area_width = aw;
    t.area_height = ah;
    // A zero side counts as 1, which keeps the divisions below finite.
    const double ow = std::max<std::uint32_t>(width, 1), oh = std::max<std::uint32_t>(height, 1);
    // The larger ratio makes both sides reach the area: 4000 × 3000 in landscape gives 0.48 and
    // about 0.187, so the cover is 1920 × 1440.
    const double s = std::max(aw / ow, ah / oh);
    t.cover_width = std::max(aw, whole(ow * s));
    t.cover_height = std::max(ah, whole(oh * s));
    t.full.width = t.cover_width;
    t.full.height = t.cover_height;
    const double pixels = double(t.cover_width) * double(t.cover_height);
    if (pixels > MOST_PIXELS) {
        // The root, because both sides shrink by the factor: a 1920 × 25000 cover has 48,000,000
        // pixels, so the factor is 0.5 and the full picture 960 × 12500.
        t.factor = std::sqrt(MOST_PIXELS / pixels);
        const std::uint32_t fw = std::max<std::uint32_t>(1, whole(t.cover_width * t.factor));
        const std::uint32_t fh = std::max<std::uint32_t>(1, whole(t.cover_height * t.factor));
        // The cover size the smaller picture stands for, so that positions map onto it exactly.
        const double back = std::max(double(aw) / fw, double(ah) / fh);
        // For 960 × 12500 `back` is 2, which gives 1920 × 25000 again; rounding of the full sides
        // can make it differ slightly from the first cover size.
        t.cover_width = std::max(aw, whole(fw * back));
        t.cover_height = std::max(ah, whole(fh * back));
        t.full.width = fw;
        t.full.height = fh;
    }
    return t;
}

Thumb cover(const backdrop::Opened& opened, bool landscape, draw::ThemeName theme) {
    platform::picture::Rgba shown = platform::picture::upright(opened.image, opened.orientation);
    // Done before scaling, so the hidden colour of transparent pixels doesn't bleed into their
    // neighbours.
    platform::picture::premultiply(shown);
    Thumb t = cover_size(shown.width, shown.height, landscape);
    t.theme = theme;
    const std::uint32_t fw = t.full.width, fh = t.full.height;
    const auto scaled = platform::picture::scale_window(shown, fw, fh, 0, 0, fw, fh);
    // `cover_size` set only the sides; the pixels must exist before the blend writes into them.
    t.full = draw::Picture(fw, fh, {});
    backdrop::over_background(scaled, theme_background(theme), t.full.pixels);
    return t;
}

std::array<std::uint32_t, 2> shown_from(const Thumb& thumb, std::int64_t position) noexcept {
    const double p = double(std::clamp<std::int64_t>(position, 0, 1000)) / 1000.0;
    // The sides are unsigned, so a cover smaller than the area must not be subtracted.
    const auto spare = [](std::uint32_t cover, std::uint32_t area) { return cover > area ? double(cover - area) : 0.0; };
    // A 1920 × 1440 cover over 1920 × 560 has 880 spare rows: position 500 gives left 0, top 440,
    // and 1000 gives the last window that fits.
    return {whole(spare(thumb.cover_width, thumb.area_width) * p), whole(spare(thumb.cover_height, thumb.area_height) * p)};
}

draw::Colour picked(const Thumb& thumb, std::uint32_t column, std::uint32_t row) noexcept {
    const auto& full = thumb.full;
    // An empty picture would make `width - 1` wrap and the pixel count zero.
    if (full.width == 0 || full.height == 0) return {};
    const double f = thumb.factor;
    // Half a pixel is added to map the pixel's centre: at factor 0.5, column 101 reads 50. The
    // clamp holds columns past the edge to the last pixel.
    const auto x = std::min<std::uint32_t>(static_cast<std::uint32_t>((column + 0.5) * f), full.width - 1);
    const auto y = std::min<std::uint32_t>(static_cast<std::uint32_t>((row + 0.5) * f), full.height - 1);
    // Five cover pixels in full pixels, at least one: a factor of 0.5 gives 2.5, rounded to 3.
    const std::uint32_t n = std::max<std::uint32_t>(1, whole(5.0 * f));
    // The square is moved inside the picture near its edges, and cut only when the picture is
    // smaller than it.
    const auto first = [n](std::uint32_t at, std::uint32_t side) {
        // Signed, since the start can fall below 0. With side 960 and n 3, pixel 959 would start
        // at 958 and is moved back to 957.
        const std::int64_t start = std::int64_t{at} - n / 2;
        const std::int64_t last_start = std::int64_t{side} - n;
        return static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::min(start, last_start)));
    };
    const std::uint32_t x0 = first(x, full.width), y0 = first(y, full.height);
    const std::uint32_t x1 = std::min(full.width, x0 + n), y1 = std::min(full.height, y0 + n);
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint32_t j = y0; j < y1; ++j)
        for (std::uint32_t i = x0; i < x1; ++i)
            for (int c = 0; c < 3; ++c) sum[c] += full.pixels[(std::size_t{j} * full.width + i) * 3 + c];
    const std::uint64_t count = std::uint64_t{x1 - x0} * (y1 - y0);
    // Half the count is added so that the division rounds to nearest.
    const auto mean = [&](int c) { return static_cast<std::uint8_t>((sum[c] + count / 2) / count); };
    return {mean(0), mean(1), mean(2)};
}

VideoBox::VideoBox(Request r, Choices c, std::optional<double> s)
    : request(std::move(r)), choices(std::move(c)), seconds(s) {
    // Read from the member, because `r` has already been moved from.
    title = request.title;
}

const Thumb* VideoBox::thumb(const backdrop::NetworkQuery& query) {
    if (!choices.picture) return nullptr;
    // A reference into `choices.picture`: it dangles once `fail` resets that, so `fail` must be
    // the last step.
    const auto& path = *choices.picture;
    const bool same = preview && preview->path == path && preview->landscape == choices.landscape &&
                      preview->theme == choices.theme;
    if (!same) {
        preview.reset();
        // Clearing the choice also makes later calls return early instead of opening the failing
        // file each time.
        const auto fail = [&](std::string message) -> const Thumb* {
            picture_problem = std::move(message);
            choices.picture.reset();
            preview.reset();
            return nullptr;
        };
        auto opened = backdrop::open(path, query);
        if (!opened) return fail(std::move(opened.error()));
        Thumb made = cover(*opened, choices.landscape, choices.theme);
        auto small = small_picture(path, query);
        if (!small) return fail(std::move(small.error()));
        made.path = path;
        made.preview = std::move(*small);
        // Stored only when both pictures were made, so a preview is never half filled; its texture
        // starts empty.
        preview = std::move(made);
    }
    // Checked for a cached preview too, so a note colour cleared later is filled in on the next
    // call.
    if (!choices.note) {
        const auto kept = choices.colours.find(text::lossy_utf8(path.native()));
        if (kept != choices.colours.end()) {
            choices.note = NoteColour{kept->second.way, kept->second.colour};
        } else {
            const auto c = palette::vivid(preview->preview.pixels);
            choices.note = NoteColour{Way::Eyedropper, {c.r, c.g, c.b}};
        }
    }
    // Points into `preview`, so it is valid only until a later call rebuilds or clears that.
    return &*preview;
}

std::string video_length(std::optional<double> song_seconds, bool card) {
    if (!song_seconds) return "unknown";
    // 180.4 s with a card is 183.9, rounded to 184 and shown as "3:04". Minutes don't roll over
    // into hours.
    const auto total = korvane_base::saturating_cast<std::uint64_t>(
        round_away(std::max(0.0, *song_seconds + (card ? 3.5 : 2.0))));
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::int64_t position_keys(std::int64_t position, int forward, int back, bool home, bool end) noexcept {
    // Held to the range only after all keys are summed: from 990, two forward and one back make
    // 1040, so 1000, not 950.
    std::int64_t p = position + 50 * std::int64_t{forward} - 50 * std::int64_t{back};
    if (home) p = 0;
    if (end) p = 1000;
    return std::clamp<std::int64_t>(p, 0, 1000);
}

std::string copy_line(const CopyState& copy, std::chrono::steady_clock::time_point now) {
    // A failure has no time limit; it shows until the copy state changes.
    if (copy.at && !copy.result) {
        std::string_view why = copy.result.error();
        while (!why.empty() && why.back() == '.') why.remove_suffix(1);
        return fmt::format("The path couldn't be copied: {}.", why);
    }
    // The first comparison keeps a `now` before the copy from counting as recent.
    if (copy.at && now >= *copy.at && now - *copy.at < std::chrono::seconds(2)) return "Copied.";
    return "A click on the path, or Ctrl+C, copies it.";
}

}  // namespace korvane::video::hand
