/*
 * Measures how loud an instrument plays at each MIDI velocity and turns that into per-velocity
 * gains that give it a chosen dynamic range. levels_for strips the knobs down to those that
 * matter, builds a text key from them and asks kept_levels, which tries the memory cache, then a
 * file, then a measurement. A measurement plays one scripted phrase on three keys, reads nine
 * levels from each recording and merges them into a 128-entry table in decibels relative to the
 * last point. velocity_gains then works from that table alone. The phrase timing in script and the
 * window positions in note_levels have to agree.
 */
#include "korvane_core/stream/dynamics.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/loudness/k_weighting.hpp"
#include "korvane_core/midi/event.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/offline.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane_core::stream::dynamics {
namespace {

static_assert(std::endian::native == std::endian::little, "cache files hold little-endian doubles");

// 1024 bytes with 8-byte doubles; file_content and accepted_file both size the file as key,
// newline, then this block.
constexpr std::size_t kTableBytes = 128 * sizeof(double);

// Knobs that only scale or colour the sound after the strings: back to their defaults.
constexpr std::string_view kResetToDefault[] = {
    "dynamics",     "reverb_amount", "reverb_decay", "reverb_size",   "reverb_predelay", "reverb_character",
    "reverb_brightness", "gain",     "space_level",  "eq_63",         "eq_125",          "eq_250",
    "eq_500",       "eq_1k",         "eq_2k",        "eq_4k",         "eq_8k",           "amp_on",
    "amp_voice",    "amp_gain",      "amp_bass",     "amp_middle",    "amp_treble",      "amp_presence",
    "amp_resonance", "amp_master",   "amp_sag",      "amp_bright",    "amp_input",       "amp_di",
    "amp_level",    "amp_tight",     "cab_speakers", "cab_size",      "cab_back",        "cab_cone",
    "cab_mic",      "cab_mic_distance", "cab_mic_place",
};
// Random or noisy extras that would make the measurement depend on chance: off.
constexpr std::string_view kResetToZero[] = {"finger_noise", "pluck_vary", "pickup_level"};

// One cache for the whole process, built on first use; the language makes that first construction
// thread-safe.
LevelsCache& memory_cache() {
    static LevelsCache cache;
    return cache;
}

// A name missing from the parameter table is fatal, so renaming a parameter without updating the
// reset lists stops the program the first time neutral runs.
std::size_t knob(std::string_view name) {
    auto i = params::Params::index(name);
    if (!i) korvane_base::fatal(fmt::format("unknown param {}", name));
    return *i;
}

// Each call builds its own engine, so the worker threads share no engine through this function.
std::array<double, 9> measure_key(int key, double rate, const KeyEngine& build) {
    std::unique_ptr<Engine> engine = build(key);
    if (!engine) korvane_base::fatal("dynamics: a key's measurement");
    // The room would smear one note into the next: measure dry.
    (void)engine->take_room();
    const auto events = script(key);
    const auto [left, right] = stream::render_offline_watched(*engine, events, rate, 0.6, [](double) { return true; });
    return note_levels(left, right, rate);
}

std::vector<std::uint8_t> file_content(std::string_view key, const std::array<double, 128>& table) {
    std::vector<std::uint8_t> out(key.size() + 1 + kTableBytes);
    std::memcpy(out.data(), key.data(), key.size());
    out[key.size()] = '\n';
    std::memcpy(out.data() + key.size() + 1, table.data(), kTableBytes);
    return out;
}

}  // namespace

// Note i starts at 0.8 i seconds and is held for 0.45 s, so the ninth runs from 6.4 to 6.85 s.
// note_levels finds the notes by the same 0.8 s spacing; change both together.
std::vector<midi::Event> script(int key) {
    std::vector<midi::Event> events;
    events.reserve(2 * POINTS.size());
    const auto k = static_cast<std::uint8_t>(key);
    for (std::size_t i = 0; i < POINTS.size(); ++i) {
        const double on = 0.8 * static_cast<double>(i);
        events.push_back(midi::Event{midi::EventKind::NoteOn(k, static_cast<std::uint8_t>(POINTS[i])), on, 0});
        events.push_back(midi::Event{midi::EventKind::NoteOff(k), on + 0.45, 0});
    }
    return events;
}

// Knobs outside the two lists pass through unchanged and so take part in the key. Two settings
// that differ only in "gain" end up with the same key and share one table.
params::Params neutral(const params::Params& knobs) {
    params::Params n = knobs;
    for (auto name : kResetToDefault) {
        const std::size_t i = knob(name);
        n.values[i] = params::spec(i).default_value;
    }
    for (auto name : kResetToZero) n.values[knob(name)] = 0.0;
    return n;
}

// Expects the result of neutral: with raw knobs, settings that measure alike would get separate
// tables.
std::string key_text(const params::Params& neutral, double rate, std::uint64_t seed) {
    return fmt::format("{}|{}|{}", neutral.debug_text(), korvane_base::number_text(rate), seed);
}

std::array<int, 3> measured_keys(const params::Params& knobs) {
    // The lowest open string is `string_low` rounded to the nearest note. Widened before the
    // octaves are added: a knob value far out of range saturates to the int limit.
    const std::int64_t low = korvane_base::saturating_cast<int>(std::round(knobs.get("string_low")));
    // The lowest string and the two octaves above it, held within 21 to 108. A string_low of 40.4
    // gives 40, 52, 64; one of 100 gives 100, 108, 108, where the repeated key is measured twice
    // and weighs double in the average.
    std::array<int, 3> keys{};
    for (std::int64_t i = 0; i < 3; ++i)
        keys[static_cast<std::size_t>(i)] = static_cast<int>(std::clamp<std::int64_t>(low + 12 * i, 21, 108));
    return keys;
}

std::array<double, 9> note_levels(std::span<const float> left, std::span<const float> right, double rate) {
    const std::size_t n = std::min(left.size(), right.size());
    // The loudness meters' weighting, both channels at once.
    loudness::StereoKWeighting weighting(rate);
    // Running totals with a leading zero, so the energy of frames s up to but not including e is
    // sums[e] - sums[s], and each window below costs one subtraction however long it is.
    std::vector<double> sums(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + weighting.energy(left[i], right[i]);
    const auto frames = [rate](double seconds) { return korvane_base::saturating_cast<std::size_t>(seconds * rate); };
    // At 48000 Hz the window is 19200 frames, the hop 480 and the span 28800, which gives 21
    // window positions per note. The span ends 0.2 s before the next note starts, so no window
    // reaches into it.
    const std::size_t window = frames(0.4), hop = frames(0.01), span = frames(0.6);
    std::array<double, 9> levels{};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::size_t s = frames(0.8 * static_cast<double>(i));
        const std::size_t e = std::min(n, s + span);
        // A recording too short for a full window here gets the same -300 dB that the 1e-30 floor
        // below gives to silence. The test also covers a start beyond the end of the recording,
        // before sums is indexed.
        if (s + window > e) {
            levels[i] = -300.0;
            continue;
        }
        double q = 0.0;
        // The hop is at least one frame at any usable rate; a zero hop would never advance.
        const std::size_t step = std::max<std::size_t>(hop, 1);
        for (std::size_t start = s; start + window <= e; start += step)
            q = std::max(q, (sums[start + window] - sums[start]) / static_cast<double>(window));
        levels[i] = 10.0 * std::log10(std::max(q, 1e-30));
    }
    return levels;
}

// Levels are taken relative to each key's own last point before averaging, so a key that is louder
// overall does not pull the curve. Differences of -30, -24 and -27 dB average to -27.
std::array<double, 128> combine(const std::array<std::array<double, 9>, 3>& keys) {
    std::array<double, 9> d{};
    for (std::size_t i = 0; i < d.size(); ++i) {
        double sum = 0.0;
        for (const auto& k : keys) sum += k[i] - k[8];
        d[i] = sum / static_cast<double>(keys.size());
    }
    std::array<double, 9> a{};
    a[8] = d[8];
    // A point that is not a number (an engine that rendered infinities) takes the level of the
    // point above it rather than spreading into the table.
    for (std::size_t i = 8; i-- > 0;) a[i] = korvane_base::nan_min(d[i], a[i + 1]);
    std::array<double, 128> level{};
    level[0] = a[0];
    for (int v = 1; v <= 127; ++v) {
        std::size_t s = 0;
        // Finds the last point at or below v but stops one short of the end, so s + 1 stays a
        // valid index. A v on the last point therefore gets t = 1.
        for (std::size_t p = 1; p + 1 < POINTS.size(); ++p)
            if (POINTS[p] <= v) s = p;
        // Linear in decibels between neighbouring points: a quarter of the way from -12 to -4
        // gives -10. With t = 1 and an upper level of 0 the sum cancels to exactly 0, which
        // accepted_file tests for.
        const double t = static_cast<double>(v - POINTS[s]) / static_cast<double>(POINTS[s + 1] - POINTS[s]);
        level[static_cast<std::size_t>(v)] = t * (a[s + 1] - a[s]) + a[s];
    }
    return level;
}

// build may be called from several threads at once, so it must tolerate that. The lambda's
// references to rate and build stay valid because every started worker is collected before the
// return.
std::array<double, 128> measure_keys(const std::array<int, 3>& keys, double rate, const KeyEngine& build) {
    std::array<std::future<std::array<double, 9>>, 3> workers;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        try {
            workers[i] = std::async(std::launch::async, [&, key = keys[i]] { return measure_key(key, rate, build); });
        } catch (...) {
            // No thread to be had: this key is measured on the calling thread below, with the
            // same result, only later.
        }
    }
    std::array<std::array<double, 9>, 3> results{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        try {
            // A future left empty by a failed thread start is not valid, which selects the
            // measurement on this thread.
            results[i] = workers[i].valid() ? workers[i].get() : measure_key(keys[i], rate, build);
        } catch (...) {
            korvane_base::fatal("dynamics: a key's measurement");
        }
    }
    return combine(results);
}

std::array<double, 128> measure(const params::Params& neutral, double rate, std::uint64_t seed,
                                const EngineFactory& build) {
    // The key is ignored when building: the three engines get identical settings, and only the
    // script's note differs.
    return measure_keys(measured_keys(neutral), rate, [&](int) { return build(neutral, rate, seed); });
}

std::string kept_name(std::string_view key, std::uint64_t computation, std::string_view arithmetic) {
    return korvane_base::cache_files::kept_name(key, computation, arithmetic, ".levels");
}

const std::string& arithmetic() {
    static const std::string text = korvane_base::cache_files::arithmetic();
    return text;
}

// Without a cache root there is no path, and kept_levels then works from memory and measurement
// alone.
std::optional<std::filesystem::path> kept_file(std::string_view key) {
    const auto root = korvane_base::cache_files::root();
    if (!root) return std::nullopt;
    return *root / "korvane-dynamics" / kept_name(key, COMPUTATION, arithmetic());
}

std::optional<std::array<double, 128>> accepted_file(std::string_view content, std::string_view key) {
    if (content.size() != key.size() + 1 + kTableBytes) return std::nullopt;
    // The whole key is compared, so a file written for other settings is refused even if its name
    // matches.
    if (content.substr(0, key.size()) != key || content[key.size()] != '\n') return std::nullopt;
    std::array<double, 128> table{};
    std::memcpy(table.data(), content.data() + key.size() + 1, kTableBytes);
    // A damaged table would make one sound silent or deafening in every later run.
    for (double v : table)
        if (!std::isfinite(v)) return std::nullopt;
    // velocity_gains leans on this shape: 0 dB at 127 gives a gain of exactly 1 there, and a
    // rising curve makes level[1] the lowest. The finiteness test has to stay as well, since a NaN
    // would pass the order comparison below.
    if (table[127] != 0.0 || table[0] != table[1]) return std::nullopt;
    for (std::size_t v = 1; v < table.size(); ++v)
        if (table[v] < table[v - 1]) return std::nullopt;
    return table;
}

std::shared_ptr<const Levels> LevelsCache::find(std::string_view key) {
    std::lock_guard hold(lock_);
    const auto it = tables_.find(key);
    return it == tables_.end() ? nullptr : it->second;
}

void LevelsCache::insert(const std::string& key, std::shared_ptr<const Levels> table) {
    std::lock_guard hold(lock_);
    // At the limit everything is dropped rather than one entry. Tables already handed out live on
    // through their shared pointers.
    if (tables_.size() >= MEMORY_CACHE_LIMIT) tables_.clear();
    tables_.insert_or_assign(key, std::move(table));
}

std::size_t LevelsCache::size() {
    std::lock_guard hold(lock_);
    return tables_.size();
}

// The cache lock is held only inside find and insert, so a slow measurement does not block other
// lookups. Two callers missing the same key at once may both measure, and the later insert
// replaces the earlier.
std::shared_ptr<const Levels> kept_levels(LevelsCache& memory, const std::string& key,
                                          const std::function<std::optional<std::filesystem::path>()>& file_of,
                                          const std::function<std::array<double, 128>()>& measure) {
    if (auto hit = memory.find(key)) return hit;
    const auto file = file_of();
    std::optional<std::array<double, 128>> table;
    if (file) {
        if (auto content = korvane_base::cache_files::read_whole(*file, key.size() + 1 + kTableBytes))
            table = accepted_file(*content, key);
    }
    if (!table) {
        table = measure();
        // The outcome of the write is ignored, as the table in hand is still good. A refused file
        // is written over here.
        if (file) (void)korvane_base::cache_files::write_whole(*file, file_content(key, *table));
    }
    auto shared = std::make_shared<const Levels>(Levels{*table});
    memory.insert(key, shared);
    return shared;
}

std::shared_ptr<const Levels> levels_for(const params::Params& knobs, double rate, std::uint64_t seed,
                                         const EngineFactory& build) {
    const params::Params n = neutral(knobs);
    const std::string key = key_text(n, rate, seed);
    return kept_levels(memory_cache(), key, [&] { return kept_file(key); }, [&] { return measure(n, rate, seed, build); });
}

std::size_t memory_cache_size() { return memory_cache().size(); }

std::array<float, 128> velocity_gains(const Levels& levels, double dynamics) noexcept {
    const double target = std::clamp(dynamics, 6.0, 60.0);
    // The floor of 1 dB keeps the division finite for an instrument that hardly responds to
    // velocity.
    const double measured = std::max(-levels.level[1], 1.0);
    // With level[1] at -20 and a target of 40 the stretch is 1, so velocity 1 gets another -20 dB,
    // a gain of 0.1, and lands at -40. A target of 10 gives -0.5 and raises it by 10 dB instead.
    const double stretch = target / measured - 1.0;
    std::array<float, 128> gains{};
    for (std::size_t v = 0; v < gains.size(); ++v)
        gains[v] = static_cast<float>(std::pow(10.0, levels.level[v] * stretch / 20.0));
    return gains;
}

}  // namespace korvane_core::stream::dynamics
