// Painting one frame: the prepared layers copied in, the moving parts drawn between them.
#include <algorithm>
#include <cstring>

#include "korvane/video/draw/painter.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane::video::draw {
namespace {

// A note stays drawn this long after its end, so a short note still shows as it is struck.
constexpr double LINGER = 0.05;
// How far above the note area a long note's bar is cut: out of sight under the title strip.
constexpr double ABOVE_NOTE_AREA = 40.0;
constexpr double NOTE_INSET = 2.0, NOTE_RADIUS = 6.0, BAR_RADIUS = 3.0;
constexpr double BLACK_KEY_SHARE = 0.62;

std::uint8_t shade(std::uint8_t background, std::uint8_t colour, double f) noexcept {
    return static_cast<std::uint8_t>(round_even(background + (colour - background) * f));
}

void fill_rows(Picture& frame, std::int64_t first, std::int64_t last, std::int64_t from, std::int64_t to,
               Colour colour) noexcept {
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, std::int64_t{frame.height} - 1);
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, std::int64_t{frame.width} - 1);
    if (from > to || first > last) return;
    const auto count = static_cast<std::size_t>(to - from + 1);
    for (std::int64_t row = first; row <= last; ++row)
        fill_pixels(frame.pixels.data() + (static_cast<std::size_t>(row) * frame.width + static_cast<std::size_t>(from)) * 3,
                    count, colour);
}

std::int64_t whole(double x) noexcept { return korvane_base::saturating_cast<std::int64_t>(round_even(x)); }

}  // namespace

Colour Painter::lit_colour(const song::Note& note) const noexcept {
    if (look_.note_colour) return *look_.note_colour;
    if (song_.upper_channels) {
        if (note.channel == 10) return theme_->channel_10;
        if (note.channel == 11) return theme_->channel_11;
    }
    return theme_->notes;
}

Colour Painter::note_colour(const song::Note& note) const noexcept {
    if (look_.note_colour) return *look_.note_colour;
    const Colour c = lit_colour(note);
    const Colour bg = theme_->background;
    const double floor = theme_->brightness_floor;
    const double f = note.velocity * (1.0 - floor) / 127.0 + floor;
    return {shade(bg.r, c.r, f), shade(bg.g, c.g, f), shade(bg.b, c.b, f)};
}

void Painter::scene(double t, Picture& frame) const {
    const Layout& L = *layout_;
    if (frame.width != L.width || frame.height != L.height || frame.pixels.size() != background_.pixels.size())
        korvane_base::fatal("a video frame of the wrong size");
    std::memcpy(frame.pixels.data(), background_.pixels.data(), background_.pixels.size());

    // Notes are in order of start, so the ones in sight lie in one stretch: from the first that
    // can still be sounding (no note is longer than the longest) to the last starting within the
    // look-ahead. The second of slack keeps rounding in the bound from hiding a note.
    const auto& notes = song_.notes;
    const auto first = std::partition_point(notes.begin(), notes.end(), [&](const song::Note& n) {
        return n.start < t - LINGER - longest_ - 1.0;
    });
    const auto last = std::partition_point(first, notes.end(), [&](const song::Note& n) { return n.start <= t + L.look_ahead; });

    const double hit = L.hit, v = L.fall_speed;
    std::array<Colour, 128> lit_colours{};
    std::array<bool, 128> lit{};
    for (auto it = first; it != last; ++it) {
        const song::Note& n = *it;
        if (t - LINGER > n.end || n.start > t + L.look_ahead) continue;
        if (n.key < song_.lowest_key || n.key > song_.highest_key || n.key > 127) continue;
        const double bottom = std::min(hit, hit - (n.start - t) * v);
        const double top = std::max(L.note_top - ABOVE_NOTE_AREA, hit - (n.end - t) * v);
        if (top < bottom) {
            const Key& k = keys_[n.key];
            frame.rounded(k.x + NOTE_INSET, top, k.x + k.width - NOTE_INSET, bottom, NOTE_RADIUS, note_colour(n));
        }
        if (n.start <= t && t < n.end) {
            lit[n.key] = true;
            lit_colours[n.key] = lit_colour(n);
        }
    }

    // The keyboard: gaps, edge lines above and below, white keys, then black keys over them.
    const std::int64_t top = whole(hit), bottom = whole(hit + L.white_length);
    const std::int64_t right = std::int64_t{L.width} - 1;
    fill_rows(frame, top, bottom, 0, right, theme_->gaps);
    fill_rows(frame, top - 4, top - 1, 0, right, theme_->edge_lines);
    fill_rows(frame, bottom + 1, bottom + 3, 0, right, theme_->edge_lines);
    const std::int64_t black_bottom = top + whole(L.white_length * BLACK_KEY_SHARE);
    for (const bool black : {false, true}) {
        for (unsigned k = song_.lowest_key; k <= song_.highest_key && k < 128; ++k) {
            const Key& key = keys_[k];
            if (key.width == 0 || black_key(k) != black) continue;
            const Colour c = lit[k] ? lit_colours[k] : (black ? theme_->black_keys : theme_->white_keys);
            if (black)
                fill_rows(frame, top, black_bottom, whole(key.x), whole(key.x + key.width), c);
            else
                fill_rows(frame, top, bottom, whole(key.x) + 1, whole(key.x + key.width) - 2, c);
        }
    }

    std::memcpy(frame.pixels.data(), title_strip_.data(), title_strip_.size());
    draw_fade_and_bar(t, frame);
    std::memcpy(frame.pixels.data() + std::size_t{L.bottom_strip} * L.width * 3, bottom_strip_.data(), bottom_strip_.size());
}

void Painter::draw_fade_and_bar(double t, Picture& frame) const noexcept {
    const Layout& L = *layout_;
    const Colour bg = theme_->background;
    // Notes come out from under the title strip through a fade to the background.
    const double band = L.fade_last - L.fade_first + 1;
    for (std::uint32_t r = L.fade_first; r <= L.fade_last; ++r) {
        const auto a = static_cast<unsigned>(round_even((L.fade_last + 1 - r) * 255.0 / band));
        std::uint8_t* p = frame.pixels.data() + std::size_t{r} * L.width * 3;
        for (std::uint32_t x = 0; x < L.width; ++x, p += 3) {
            p[0] = mix_255(a, bg.r, p[0]);
            p[1] = mix_255(a, bg.g, p[1]);
            p[2] = mix_255(a, bg.b, p[2]);
        }
    }
    if (!look_.progress_bar) return;
    const double right = L.width - L.margin;
    frame.rounded(L.margin, L.bar_top, right, L.bar_bottom, BAR_RADIUS, theme_->track);
    const double p = std::clamp(t / std::max(song_.seconds, 0.000000001), 0.0, 1.0);
    if (p > 0) frame.rounded(L.margin, L.bar_top, L.margin + (L.width - 2 * L.margin) * p, L.bar_bottom, BAR_RADIUS, theme_->fill);
}

}  // namespace korvane::video::draw
