// The voices' partials rendered side by side by the crew's helpers: what is heard is what the
// rendering thread alone makes, bit for bit, through a pedalled chord of the whole keyboard, its
// release and its dampers landing, at the buffer sizes hosts play with.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "piano_engine/stream/synth/engine.hpp"
#include "support/piano_knobs.hpp"

using namespace piano_engine;
using namespace piano_engine::stream::synth;
using midi::EventKind;
using render::QualityLevel;

namespace {

constexpr double RATE = 48000;

SynthEngine piano(QualityLevel q) { return SynthEngine::new_with(korvane_test::piano_knobs(), RATE, q, 7, std::nullopt); }

// The chord's events for the piece starting at `frame`: the pedal and every key at the start,
// the keys let go at 0.15 s and the pedal lifted at 0.2 s, so that dampers land on voices the
// helpers may be rendering.
void chord(SynthEngine& e, std::size_t frame, std::size_t piece) {
    const auto at = [&](double seconds) {
        const auto f = static_cast<std::size_t>(seconds * RATE);
        return f >= frame && f < frame + piece ? std::optional<std::size_t>(f - frame) : std::nullopt;
    };
    if (const auto o = at(0.0)) {
        e.event(*o, EventKind::sustain(127));
        for (std::uint8_t k = 21; k <= 108; ++k) e.event(*o, EventKind::note_on(k, static_cast<std::uint8_t>(40 + k)));
    }
    if (const auto o = at(0.15))
        for (std::uint8_t k = 21; k <= 108; ++k) e.event(*o, EventKind::note_off(k));
    if (const auto o = at(0.2)) e.event(*o, EventKind::sustain(0));
}

}  // namespace

TEST(VoiceCrew, AChordRenderedSideBySideSoundsAsTheRenderingThreadAloneMakesIt) {
    struct Row {
        QualityLevel quality;
        std::size_t piece;
    };
    const Row rows[] = {{QualityLevel::Draft, 64}, {QualityLevel::Draft, 1024}, {QualityLevel::Final, 256}};
    // The processors the test may run on: helpers past them would only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const auto processors = static_cast<std::size_t>(CPU_COUNT(&set));
    for (const Row& row : rows) {
        const std::string name = std::to_string(row.piece) + " frames" + (row.quality == QualityLevel::Final ? ", Final" : ", Draft");
        SynthEngine alone = piano(row.quality), crewed = piano(row.quality);
        crewed.start_ahead();
        EXPECT_EQ(alone.crew().helpers(), 0u) << name;
        EXPECT_LT(crewed.crew().helpers(), processors) << name;
        if (processors > 1) {
            EXPECT_GT(crewed.crew().helpers(), 0u) << name;
        }
        std::vector<float> la(row.piece), ra(row.piece), lc(row.piece), rc(row.piece);
        std::size_t differing = 0, frame = 0;
        float peak = 0;
        // The scripted half second, then, should no helper have run yet on a busy machine, more
        // of the chord's tail until one has (the sound must still agree).
        const auto scripted = static_cast<std::size_t>(0.5 * RATE);
        while (frame < scripted || (crewed.crew().helpers() > 0 && crewed.crew().helped() == 0 && frame < 20 * scripted)) {
            chord(alone, frame, row.piece);
            chord(crewed, frame, row.piece);
            alone.run(la, ra, row.piece, true);
            crewed.run(lc, rc, row.piece, true);
            if (la != lc || ra != rc) ++differing;
            for (float x : la) peak = std::max(peak, std::fabs(x));
            frame += row.piece;
        }
        EXPECT_GT(peak, 0.0f) << name;
        EXPECT_EQ(differing, 0u) << name;
        if (crewed.crew().helpers() > 0) {
            EXPECT_GT(crewed.crew().helped(), 0u) << name;
        }
    }
}
