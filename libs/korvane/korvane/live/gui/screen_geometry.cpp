/*
 * Turns a canvas rectangle and plain values into the rectangles, bar segments, key hits and
 * readout texts of the main screen. The functions keep no state, so their results depend on their
 * arguments alone. Layout and hit-testing share the same helpers: strike finds a black key through
 * key_rect, which in turn places keys with white_index and is_black. regions and bottom_band both
 * measure the keyboard's band from the canvas bottom, at y1 - 88 to y1 - 4, so a change to one has
 * to be made in the other.
 */
#include "korvane/live/gui/screen_geometry.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"

namespace korvane::live::gui {

Regions regions(Rect c, bool host) {
    // In host mode the buttons, slot strip and top of the sound area move up by 54, which puts the
    // buttons at y0 + 88, level with the sliders switch. What is measured from c.y1 stays put, so
    // the sound area gains those 54 points.
    const float s = host ? 54.0f : 0.0f;
    Regions r;
    r.top_bar = {c.x0, c.y0, c.x1, c.y0 + 34};
    r.line1 = c.y0 + 50;
    r.line2 = c.y0 + 70;
    if (!host) r.transport = Rect{c.x0 + 8, c.y0 + 88, c.x1 - 8, c.y0 + 134};
    r.sliders_switch = {c.x1 - 348, c.y0 + 88, c.x1 - 8, c.y0 + 112};
    r.buttons = {c.x0 + 8, c.y0 + 142 - s, c.x1 - 8, c.y0 + 168 - s};
    r.slot_strip = {c.x0 + 8, c.y0 + 176 - s, c.x1 - 8, c.y0 + 238 - s};
    // The height left here is the canvas height less 388 points, or less 334 in host mode; the
    // canvas must be taller than that for the area to have any height.
    r.sound = {c.x0 + 8, c.y0 + 246 - s, c.x1 - 8, c.y1 - 142};
    r.hint = {c.x0 + 8, c.y1 - 136, c.x1 - 8, c.y1 - 106};
    r.take_top = c.y1 - 109;
    r.take_bottom = c.y1 - 91;
    r.keys_and_pedal = {c.x0, c.y1 - 88, c.x1, c.y1 - 4};
    return r;
}

namespace {
// The meter's scale: −60 dB at its left end, 0 dB at its right.
float meter_fraction(float linear) {
    // Written as a negated comparison so that NaN also lands at the left end, and log10 is not
    // given zero or a negative level. A level of 0.1 is -20 dB, giving 40/60, about 0.67.
    if (!(linear > 1e-6f)) return 0.0f;
    return std::clamp((20.0f * std::log10(linear) + 60.0f) / 60.0f, 0.0f, 1.0f);
}
}  // namespace

MeterBar meter_bar(float m, float level, float peak) {
    MeterBar bar;
    const float v = meter_fraction(level);
    // The colour limits are fractions of the 60 dB scale: 0.8 is -12 dB (352 points) and 0.95 is
    // -3 dB (418 points). A level of 0.5 is about -6 dB, v about 0.9: green fills the first 352
    // points, amber runs on to about 396, and red stays absent.
    if (v > 0.0f) bar.segments[0] = Segment{m, m + 440.0f * std::min(v, 0.8f), GREEN_LIGHT};
    if (v > 0.8f) bar.segments[1] = Segment{m + 352.0f, m + 440.0f * std::min(v, 0.95f), AMBER};
    if (v > 0.95f) bar.segments[2] = Segment{m + 418.0f, m + 440.0f * v, METER_RED};
    // Scaled by 439 rather than 440, so a full-scale peak is marked one point inside the bar's
    // right end.
    if (peak > 1e-6f) bar.peak_x = m + 439.0f * meter_fraction(peak);
    return bar;
}

double peak_db(float peak) {
    // Silence and NaN leave here. There is no upper limit: a peak of 2.0 reads about +6.02.
    if (!(peak > 1e-6f)) return -99.9;
    return std::max(-99.9, 20.0 * std::log10(static_cast<double>(peak)));
}

std::string recorded_time(std::uint64_t samples, double rate) {
    return clock_time(rate > 0.0 ? static_cast<double>(samples) / rate : 0.0);
}

std::vector<float> density(std::span<const float> values, std::size_t columns) {
    std::vector<float> out(columns, 0.0f);
    const std::size_t m = values.size();
    if (m == 0) return out;
    // Starting above zero keeps the division below defined when no value is positive; the columns
    // are then all 0.
    float top = 1e-9f;
    for (float v : values)
        if (v > top) top = v;  // a value that is not a number never compares greater
    for (std::size_t k = 0; k < columns; ++k) {
        // Column k covers the values from m*k/columns up to where the next column starts, and at
        // least one. Three values in six columns give the ranges 0-1, 0-1, 1-2, 1-2, 2-3, 2-3, so
        // each value shows twice. With zero columns the loop, and so the division, does not run.
        const std::size_t from = m * k / columns;
        const std::size_t to = std::min(m, std::max(m * (k + 1) / columns, from + 1));
        float most = 0.0f;
        for (std::size_t i = from; i < to; ++i)
            if (values[i] > most) most = values[i];
        out[k] = most / top;
    }
    return out;
}

double start_at(float x, float left, float span, double length) {
    // With left 100, span 400 and length 60, a pointer at 250 gives 0.375 and so 22.5 s. A span
    // that is not positive gives 0 instead of dividing by it.
    const double f = span > 0.0f ? std::clamp(static_cast<double>(x - left) / span, 0.0, 1.0) : 0.0;
    return std::min(length, f * length);
}

std::string clock_time(double seconds) {
    // Rounded to tenths first, so 59.96 s reads 1:00.0 and never 0:60.0.
    const double tenths = std::round(std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, 1e12) * 10.0);
    // The limit of 1e12 s and the replacement of NaN above keep this conversion in range. Minutes
    // and seconds both come from the same count of tenths: 75.3 s is 753, so 753 / 600 is 1 and
    // the remaining 153 prints as 15.3.
    const auto whole = static_cast<std::uint64_t>(tenths);
    return fmt::format("{}:{:04.1f}", whole / 600, static_cast<double>(whole % 600) / 10.0);
}

std::string slot_summary(bool on, float level, std::uint16_t channels, int octave, float delay) {
    if (!on && level == 0.0f && channels == 0xFFFF && octave == 0 && !(delay > 0.0f)) return {};
    // Zero has its own text because the signed format would print "+0 dB". A slot that is on with
    // the plain mix therefore reads "0 dB".
    std::string out = level == 0.0f ? std::string("0 dB") : fmt::format("{:+.0f} dB", level);
    if (channels != 0xFFFF) out += fmt::format(", ch {}", channels_label(channels));
    if (octave != 0) out += fmt::format(", {:+} oct", octave);
    if (delay > 0.0f) out += fmt::format(", +{:.0f} ms", delay);
    return out;
}

float lamp_strength(double seconds, bool heard) {
    // Squaring makes the lamp drop fast at first: after 75 ms fade is 0.5 and the strength 0.25,
    // or 0.125 when not heard. A negative age counts as zero, at full strength.
    const double fade = std::clamp(1.0 - std::max(seconds, 0.0) / 0.15, 0.0, 1.0);
    return static_cast<float>((heard ? 1.0 : 0.5) * fade * fade);
}

// Bits 1, 3, 6, 8 and 10 of 1354 are set, the black keys counted up from C. Note 61 leaves 1 and
// is black. The note must not be negative, as the shift count would be too.
bool is_black(int note) { return ((1354 >> (note % 12)) & 1) != 0; }

Keyboard keyboard_in(Rect r) {
    // Keys stop growing at 28 points, so a rectangle 1600 wide holds a keyboard of 1456 with 72
    // points free on either side.
    const float q = std::min(r.width() / WHITE_KEYS, 28.0f);
    return {(r.x0 + r.x1) / 2.0f - WHITE_KEYS * q / 2.0f, r.y0, r.y1, q};
}

namespace {
// The index among the white keys of a white note, or of the white key left of a black one.
int white_index(int note) {
    // Counts the white keys below the note. For a black note that count includes its left
    // neighbour, hence the 1 taken off: 21 gives 0, 22 also gives 0, and 23 gives 1.
    int index = 0;
    for (int n = LOWEST_KEY; n < note; ++n) index += is_black(n) ? 0 : 1;
    return is_black(note) ? index - 1 : index;
}
}  // namespace

Rect key_rect(const Keyboard& k, int note) {
    const int w = white_index(note);
    if (!is_black(note)) return {k.left + w * k.q, k.top, k.left + (w + 1) * k.q - 1.0f, k.bottom};
    // A black key straddles the line between two white keys, 0.3 of a white key's width to either
    // side; at q = 20 it is 12 points wide.
    const float boundary = k.left + (w + 1) * k.q;
    return {boundary - 0.3f * k.q, k.top, boundary + 0.3f * k.q, k.black_bottom()};
}

std::optional<Struck> strike(const Keyboard& k, float x, float y) {
    const float right = k.left + WHITE_KEYS * k.q;
    // The edges belong to the keyboard; NaN coordinates fail the test and strike nothing.
    if (!(x >= k.left && x <= right && y >= k.top && y <= k.bottom)) return std::nullopt;
    // Velocity grows from 4 at a key's top to 120 at its lower end. Black keys pass their own
    // shorter length, so they reach 120 too.
    const auto velocity = [&](float length) {
        const float f = length > 0.0f ? std::clamp((y - k.top) / length, 0.0f, 1.0f) : 0.0f;
        return static_cast<std::uint8_t>(std::lround(4.0f + 116.0f * f));
    };
    // Black keys are tried first because they lie over the white ones; a point between them falls
    // through to the white key beneath.
    if (y <= k.black_bottom()) {
        for (int note = LOWEST_KEY + 1; note <= HIGHEST_KEY; ++note) {
            if (!is_black(note)) continue;
            const Rect r = key_rect(k, note);
            if (x >= r.x0 && x <= r.x1)
                return Struck{static_cast<std::uint8_t>(note), velocity(0.62f * k.height())};
        }
    }
    // At the exact right edge the division gives 52, which the limit turns into the last white
    // key, 51. The loop below then walks up from LOWEST_KEY to the white key with that index. A
    // press in the gap beside a white key still counts as that key.
    const int w = std::min(static_cast<int>(std::floor((x - k.left) / k.q)), WHITE_KEYS - 1);
    int note = LOWEST_KEY;
    for (int seen = -1;; ++note) {
        if (!is_black(note) && ++seen == w) break;
    }
    return Struck{static_cast<std::uint8_t>(note), velocity(k.height())};
}

BottomBand bottom_band(Rect c) {
    // 142 is the 126 points of gap and pedal bar plus 8 at either side. A canvas 1182 wide gives
    // keys of 20, a keyboard of 1040 and a left edge 8 points in.
    const float k = std::min((c.width() - 142.0f) / WHITE_KEYS, 28.0f);
    const float left = (c.x0 + c.x1) / 2.0f - (126.0f + WHITE_KEYS * k) / 2.0f;
    return {{left, c.y1 - 88, left + WHITE_KEYS * k, c.y1 - 4}, left + WHITE_KEYS * k + 14.0f,
            left + WHITE_KEYS / 2.0f * k};
}

std::uint8_t pedal_value(float pedal_left, float x) {
    const float f = std::clamp((x - pedal_left) / 112.0f, 0.0f, 1.0f);
    // The first 5 % is a rest zone of 5.6 points, so full release is easy to hit; just past it the
    // value jumps to 6.
    if (f < 0.05f) return 0;
    return static_cast<std::uint8_t>(std::lround(127.0f * f));
}

std::string hint_number(double v) {
    // The bounds are tested before rounding: 12 reads "12", 12.5 reads "12.5", 3 reads "3.00", and
    // 99.96 reads "100.0".
    const double a = std::abs(v);
    if (a >= 100.0 || (a >= 10.0 && v == std::round(v))) return fmt::format("{:.0f}", v);
    if (a >= 10.0) return fmt::format("{:.1f}", v);
    return fmt::format("{:.2f}", v);
}

std::optional<Action> top_bar_action(std::span<const TopControl> clicked) {
    if (clicked.empty()) return std::nullopt;
    using Tag = Action::Tag;
    // The smallest enumerator wins, so reordering TopControl changes which click takes precedence.
    // The empty case has to be gone by now, since there would be no element to read.
    switch (*std::min_element(clicked.begin(), clicked.end())) {
        case TopControl::DelayLess: return Action::of(Tag::DelayLess);
        case TopControl::DelayMore: return Action::of(Tag::DelayMore);
        case TopControl::Output: return Action::of(Tag::ChooseOutput);
        case TopControl::Fine: return Action::of(Tag::Fine);
        case TopControl::File: return Action::of(Tag::ChooseMidiFile);
        case TopControl::Osc: return Action::of(Tag::OscNow);
        case TopControl::MidiIn: return Action::of(Tag::ChooseMidiIn);
        case TopControl::NextPreset: return Action::of(Tag::NextPreset);
        case TopControl::PreviousPreset: return Action::of(Tag::PreviousPreset);
        case TopControl::Preset: return Action::of(Tag::OpenPreset);
    }
    return std::nullopt;
}

}  // namespace korvane::live::gui
