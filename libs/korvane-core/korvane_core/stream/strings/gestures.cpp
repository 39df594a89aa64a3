// What the fretting hand does with a note once it sounds: bends, vibratos, slides, trills, and the
// automatic versions that follow the playing's character.
#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"
#include "korvane_core/midi/art.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"

namespace korvane_core::stream::strings {

namespace {

// Settling time factor of a bend follower with damping ratio q.
double settle(double q) noexcept { return 2.917 * q * q - 0.4167 * q + 1.0; }

}  // namespace

// Carries the newest ringing note over to the new key on the same string instead of starting a
// voice. It returns false, with no voice changed, when nothing rings or the move can't be
// fingered; play_on then plucks the note afresh.
bool StringEngine::legato(std::uint8_t key, std::uint8_t velocity, std::uint8_t art, std::uint8_t extra) noexcept {
    const pluck::Setup& setup = setup_for(key);
    const auto& open = setup.strings.open_notes;
    double speed = 1.0;
    if (art == midi::Art::slide_auto) {
        // One row per style, so style_index() must stay within 1 to 4. The draw comes before the
        // checks below, so a slide_auto that ends in false still advances voice_seeds_.
        static constexpr double kSpeeds[4][2] = {{0.75, 0.95}, {0.9, 1.15}, {1.05, 1.3}, {0.85, 1.0}};
        const int i = style_index() - 1;
        speed = kSpeeds[i][0] + voice_seeds_.uniform() * (kSpeeds[i][1] - kSpeeds[i][0]);
    }
    // The newest string still ringing (less than 60 dB down), released or not.
    Voice* candidate = nullptr;
    // new_voice leaves the latest voice at the back, so walking backwards finds the newest first.
    for (auto it = voices_.rbegin(); it != voices_.rend() && !candidate; ++it)
        if (!it->incidental && !(voice_level(*it) < 0.001 * it->level_ref)) candidate = &*it;
    if (!candidate) return false;
    const std::size_t s = candidate->string;
    const int fret = static_cast<int>(key) - open[s];
    const int old_key = candidate->key;
    if (fret < 0 || fret > 24 || old_key == key || std::abs(static_cast<int>(key) - old_key) > 12) return false;

    // The string moves to the new note; whatever else rang on it stops.
    for (auto& v : voices_)
        if (&v != candidate && v.string == s && !(v.incidental && v.age == 0)) release(v, kStopRate);
    Voice& v = *candidate;
    // Retuning the running oscillators keeps their amplitudes, so the string rings on without a
    // new attack. Two semitones up multiplies each frequency by about 1.122.
    for (double& f : v.oscs.freq()) f *= std::exp2((static_cast<double>(key) - old_key) / 12.0);
    v.key = key;
    // The voice may already have been let go or damped; clearing these lets it sound on as the new
    // key.
    v.released = false;
    v.held = false;
    v.recompute = true;
    v.damping = 0.0;
    v.fretted = fret > 0;
    // Moves the hand just far enough for the fret to lie within its four frets, as choose_string
    // does: for fret 7, a hand at 2 goes to 4 and one at 9 comes down to 7. An open string leaves
    // it where it was.
    if (fret > 0) hand_ = std::max(fret - 3.0, std::min(hand_, static_cast<double>(fret)));

    if (art == midi::Art::slide || art == midi::Art::slide_auto) {
        const double m = static_cast<double>(extra) / 127.0;
        // The oscillators are already at the new pitch, so the slide is an offset back to the old
        // one: from key 60 to 64 it starts at -4 semitones.
        v.slide_from = static_cast<double>(old_key - static_cast<int>(key));
        // An extra of 127 asks for one second; small values are held at 0.03 s before the style's
        // speed scales them.
        v.slide_length = korvane_base::saturating_cast<std::uint64_t>(std::max(m, 0.03) * speed * rate_);
        v.slide_elapsed = 0;
        squeak(s, static_cast<double>(old_key - open[s]), static_cast<double>(fret),
               static_cast<double>(v.slide_length) / rate_, true);
    } else {
        // The hammering or pulling finger excites the string again near the fret.
        pluck::PluckOptions options;
        // A string stopped at a fret keeps 2^(-fret/12) of its length, and 0.97 of that lies just
        // short of the fret: 0.485 at fret 12.
        options.pluck_point = 0.97 / std::exp2(static_cast<double>(fret) / 12.0);
        const bool hammer = art == midi::Art::hammer_on;
        options.touch_width = hammer ? 0.7 : 0.2;
        options.level_db = hammer ? -12.0 : 0.0;
        setup.pluck_into(key, velocity, s, rate_, options, pluck_);
        if (velocity_gains_) pluck::scale_amps(pluck_.partials, (*velocity_gains_)[velocity & 127]);
        v.add(pluck_);
    }
    // Drops ticks begun on this string at this very sample, since the finger stayed on it. This
    // must come last: erasing may move the voices that candidate and v refer to.
    remove_voices_if([&](const Voice& x) { return x.string == s && x.incidental && x.age == 0; });
    return true;
}

// Adds density, loudness and shortness, each from 0 to 1, and divides by 3. With no history the
// defaults 1.0 and 0.5 give 0.5, the middle style.
double StringEngine::character() const noexcept {
    // Fast, loud, short playing is near 1; slow, soft, long playing near 0.
    const auto horizon = korvane_base::saturating_cast<std::uint64_t>(4.0 * rate_);
    std::size_t k = 0;
    double velocities = 0.0;
    for (std::size_t i = 0; i < recent_notes_.count; ++i) {
        const RecentNote& r = recent_notes_.items[i];
        // The times are unsigned, so a note stamped at or after now counts as zero ago rather than
        // wrapping round to a huge age.
        const std::uint64_t ago = now() > r.time ? now() - r.time : 0;
        if (ago > horizon) continue;
        ++k;
        velocities += r.velocity;
    }
    double density_and_loudness = 1.0;
    if (k > 0) {
        // Over four seconds, 0.25 k is notes per second: one a second or fewer gives 0, six give
        // 1. A single note says nothing about density and counts as 0.5.
        const double density =
            k == 1 ? 0.5 : std::clamp((0.25 * static_cast<double>(k) - 1.0) / 5.0, 0.0, 1.0);
        const double loudness = std::clamp((velocities / static_cast<double>(k) - 60.0) / 50.0, 0.0, 1.0);
        density_and_loudness = density + loudness;
    }
    double shortness = 0.5;
    if (recent_durations_.count > 0) {
        double sum = 0.0;
        for (std::size_t i = 0; i < recent_durations_.count; ++i) sum += recent_durations_.items[i];
        const double mean = sum / static_cast<double>(recent_durations_.count);
        // A mean of 0.15 gives 1, a mean of 1.0 gives 0.
        shortness = std::clamp((mean - 0.15) / -0.85 + 1.0, 0.0, 1.0);
    }
    return (density_and_loudness + shortness) / 3.0;
}

// A fixed lead_style_ wins; otherwise the character picks 1, 2 or 3, so style 4 is reached only by
// setting it.
int StringEngine::style_index() const noexcept {
    if (lead_style_ >= 1) return lead_style_;
    const double c = character();
    return c > 2.0 / 3.0 ? 1 : c < 1.0 / 3.0 ? 3 : 2;
}

// Sets up the voice's motion. play_on calls it after vary_voice, because several cases scale the
// bend and vibrato timing drawn there, and plays any pending squeak once it returns.
void StringEngine::gesture(Voice& v, std::uint8_t art, std::uint8_t extra, std::uint16_t amount, int fret) noexcept {
    const double m = static_cast<double>(extra) / 127.0;
    // The note's length in seconds; zero means it is unknown and the timings are not fitted to it.
    const double a = static_cast<double>(amount) / 1000.0;
    const double q = v.bend_damping;
    const double hold = v.bend_hold_time;
    // Time for a bend to settle: settle(q) / bend_omega is the rise, with 1.3 as margin. Dividing
    // bend_omega by k therefore shortens it by k.
    const double t0 = settle(q) * 1.3 / v.bend_omega;
    const auto samples = [&](double seconds) { return korvane_base::saturating_cast<std::uint64_t>(seconds * rate_); };
    const double beta = setup_.strings.open_notes.front() < 36 ? 0.6 : 1.0;

    switch (art) {
        case midi::Art::slide_in: {
            const int d = extra == 0 ? 2 : extra;
            v.slide_from = -static_cast<double>(d);
            v.slide_length = samples(0.12);
            pending_squeak_ = {v.string, static_cast<double>(fret - d), static_cast<double>(fret), 0.12, true};
            break;
        }
        case midi::Art::bend:
            v.bend_target = 200.0 * m;
            v.bend_hold = samples(hold);
            break;
        case midi::Art::vibrato:
            v.vibrato_depth = 52.0 * m;
            break;
        case midi::Art::vibrato_grow:
            v.vibrato_smooth = true;
            // A third of the grow time is waiting and two thirds fading in, so full depth arrives
            // when the grow time is over.
            v.vibrato_delay = v.vibrato_grow_time / 3.0;
            v.vibrato_fade = 2.0 * v.vibrato_grow_time / 3.0;
            v.vibrato_depth = 52.0 * m;
            break;
        case midi::Art::bend_vibrato: {
            double h = hold, t = t0 + hold;
            // The bend must arrive within 60 % of the note. A hold of 0.25 s plus 0.65 s of
            // settling in a 1 s note gives k = 0.667, and the dip starts at 0.6 s. The floor of
            // 0.1 limits the speed-up to tenfold.
            if (a > 0.0 && t > 0.6 * a) {
                const double k = std::max(0.6 * a / t, 0.1);
                h *= k;
                v.bend_omega /= k;
                t *= k;
            }
            v.bend_target = 200.0 * m;
            v.bend_hold = samples(h);
            v.dip_depth = 38.0;
            v.dip_start = samples(t);
            break;
        }
        case midi::Art::bend_release: {
            double h = hold, t = t0 + hold, c = 0.35;
            // The way up, a 0.35 s rest and the way back share 80 % of the note. With t = 0.9 and
            // a = 1, k is 0.372 and the bend turns back at about 0.465 s.
            if (a > 0.0 && 2.0 * t + 0.35 > 0.8 * a) {
                const double k = std::max(0.8 * a / (2.0 * t + 0.35), 0.1);
                h *= k;
                v.bend_omega /= k;
                t *= k;
                c = 0.35 * k;
            }
            v.bend_target = 200.0 * m;
            v.bend_hold = samples(h);
            v.bend_at = samples(t + c);
            v.bend_then = 0.0;
            break;
        }
        case midi::Art::prebend: {
            v.bend = 200.0 * m;
            v.bend_target = 0.0;
            double h = 0.15;
            if (a > 0.0) {
                // Capped at 1, so a long note doesn't slow the release. With t0 = 0.65, a 0.5 s
                // note gives k = 0.5: half the hold, twice the speed.
                const double k = std::clamp(0.8 * a / (t0 + 0.15), 0.1, 1.0);
                h = 0.15 * k;
                v.bend_omega /= k;
            }
            v.bend_hold = samples(h);
            break;
        }
        case midi::Art::bend_slow:
            v.bend_target = 200.0 * m;
            v.bend_hold = samples(0.1);
            // At damping 1 settle gives about 3.5, so this is a rise of about 1.2 s, whatever
            // vary_voice drew.
            v.bend_omega = 2.9169166666666664;
            v.bend_damping = 1.0;
            break;
        case midi::Art::vibrato_wide:
            v.vibrato_depth = 100.0 * m;
            v.vibrato_rate *= 0.75;
            v.vibrato_fade = 0.3;
            break;
        case midi::Art::slide_out:
            v.slide_out = extra == 0 ? 5 : std::min<std::uint8_t>(extra, 12);
            break;
        case midi::Art::trill: {
            const int d = extra == 0 ? 2 : std::min<int>(extra, 12);
            Trill t;
            t.string = v.string;
            // The pluck already sounds note_a, so the first change waits one step.
            t.next_change = now() + trill_step();
            t.level = v.level_ref;
            t.owner = v.key;
            t.note_a = v.key;
            t.note_b = static_cast<std::uint8_t>(std::min(static_cast<int>(v.key) + d, 255));
            t.phase = 0;
            trills_.push_back(t);
            break;
        }
        case midi::Art::vibrato_auto: {
            static constexpr double D1[] = {0.13, 0.15, 0.25, 0.2}, D0[] = {0.12, 0.2, 0.35, 0.3};
            static constexpr double E1[] = {0.13, 0.2, 0.4, 0.2}, E0[] = {0.12, 0.2, 0.5, 0.3};
            static constexpr double R1[] = {0.15, 0.2, 0.15, 0.2}, R0[] = {0.8, 1.1, 0.9, 1.2};
            static constexpr double W[] = {1.3, 0.9, 1.15, 0.6};
            const int i = style_index() - 1;
            v.vibrato_smooth = true;
            // Style 1 waits 0.12 to 0.25 s, style 3 0.35 to 0.6 s.
            v.vibrato_delay = voice_seeds_.uniform() * D1[i] + D0[i];
            v.vibrato_fade = voice_seeds_.uniform() * E1[i] + E0[i];
            v.vibrato_rate *= voice_seeds_.uniform() * R1[i] + R0[i];
            v.vibrato_depth = 52.0 * m * W[i] * beta;
            break;
        }
        case midi::Art::slide_in_auto: {
            static constexpr int kDistances[4][3] = {{2, 3, 3}, {1, 2, 3}, {1, 2, 2}, {1, 2, 2}};
            static constexpr double kTimes[4][2] = {{0.07, 0.11}, {0.09, 0.14}, {0.12, 0.18}, {0.08, 0.12}};
            const int i = style_index() - 1;
            const double u1 = voice_seeds_.uniform();
            // The draw picks one of three columns; the cap keeps the index in the row even if u1
            // reaches 1.
            const int distance = kDistances[i][std::min(korvane_base::saturating_cast<int>(3.0 * u1), 2)];
            const double t = kTimes[i][0] + voice_seeds_.uniform() * (kTimes[i][1] - kTimes[i][0]);
            // An open string has nothing to slide from.
            const int s = std::max(std::min(distance, std::max(fret, 0)), fret > 0 ? 1 : 0);
            // A drawn distance of 3 on fret 1 has been cut to 1, so the slide starts no lower than
            // the nut.
            v.slide_from = -static_cast<double>(s);
            v.slide_length = samples(t);
            if (s > 0) pending_squeak_ = {v.string, static_cast<double>(fret - s), static_cast<double>(fret), t, true};
            break;
        }
        case midi::Art::bend_auto:
            auto_bend(v, m, a, beta);
            break;
        default:
            break;
    }
}

// Everything hangs on the eagerness e, from 0 to 1: the higher it is, the shorter the wait and
// rise and the looser the damping. Some draws are skipped by short-circuits, so reordering
// conditions changes the random sequence that follows.
void StringEngine::auto_bend(Voice& v, double m, double a, double beta) noexcept {
    static constexpr double kEagerness[] = {0.51, 0.27, 0.12, 0.42};
    const double b = lead_style_ >= 1 ? kEagerness[lead_style_ - 1] : 0.6 * character();
    const double e = std::clamp(0.4 * std::clamp((static_cast<double>(v.velocity) - 60.0) / 50.0, 0.0, 1.0) + b, 0.0, 1.0);
    const double length = a > 0.0 ? a : 1.0;
    const auto u = [&] { return voice_seeds_.uniform(); };
    const auto samples = [&](double seconds) { return korvane_base::saturating_cast<std::uint64_t>(seconds * rate_); };

    // Wait, rise, and whether a vibrato follows in the room left.
    const double wait = std::min((0.8 * u() + 0.6) * (0.35 * (1.0 - e) + 0.02), 0.2 * length);
    // Wait and settled rise should fit in two thirds of the note: a 1 s note with a 0.1 s wait
    // allows a rise of 0.436 s.
    const double longest = std::max((2.0 / 3.0 * length - wait) / 1.3, 0.1);
    double rise = std::clamp((0.8 * u() + 0.6) * (0.95 * (1.0 - e) + 0.12), 0.1, longest);
    const double room = length - (1.3 * rise + wait);
    // The chance grows with the room: 0.65 at 0.6 s, 0.95 from 1.2 s on.
    bool after = room > 0.35 && std::min(room / 1.2, 1.0) * 0.6 + 0.35 > u();

    // Two bends in a row never come out the same.
    if (std::abs(rise - last_rise_) < 0.15 && after == last_vibrato_after_) {
        if (last_rise_ + 0.2 <= longest)
            rise = last_rise_ + 0.2;
        else if (last_rise_ - 0.2 >= 0.1)
            rise = last_rise_ - 0.2;
        else
            after = !after && room > 0.35;
    }
    // Stored before a two-step bend halves the rise, so the next bend compares whole rises.
    last_rise_ = rise;
    last_vibrato_after_ = after;

    const double q = std::clamp(0.1 * u() - 0.05 + 0.45 * (1.0 - e) + 0.55, 0.5, 1.0);
    const double miss = u() < 0.25 ? 8.0 * u() - 4.0 : 0.0;  // cents the finger over- or undershoots
    // The 0.35 s covers the longest pause drawn below.
    const bool two_step = rise >= 0.2 && 0.75 * length >= 1.3 * rise + wait + 0.35 && u() < 0.6 * (1.0 - e);
    if (two_step) rise /= 2.0;

    const double target = 200.0 * m + miss;
    v.bend_target = target;
    v.bend_hold = samples(wait);
    v.bend_damping = q;
    v.bend_omega = settle(q) / rise;
    double end = wait + 1.3 * rise;
    if (two_step) {
        // Half way first, a breath, then the rest.
        v.bend_target = (0.2 * u() + 0.6) * target;
        v.bend_then = target;
        const double pause = 0.2 * u() + 0.15;
        v.bend_at = samples(end + pause);
        // Moves the end past the pause and second rise, so a following vibrato waits for the full
        // bend.
        end += 1.3 * rise + pause;
    }
    if (after) {
        // Calm bends dip about twice as deep as eager ones, around 50 against 25 before beta.
        v.dip_depth = beta * (0.2 * u() + 0.9) * (25.0 * (1.0 - e) + 25.0);
        v.dip_ratio = (0.16 * u() + 0.92) * (0.35 * e + 0.7);
        v.dip_start = samples(end + (0.6 * u() + 0.7) * (0.3 * (1.0 - e) + 0.03));
    }
}

}  // namespace korvane_core::stream::strings
