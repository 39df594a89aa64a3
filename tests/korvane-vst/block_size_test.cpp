// One session bounced through the instrument at the buffer sizes hosts use: the same notes and
// pedal on the same frames must sound the same whatever the size of the host's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "instrument_fixture.hpp"
#include "korvane_vst/params.hpp"
#include "stream_fakes.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;
using korvane_vst::testing::OutputBlock;
using korvane_vst::testing::ParamChanges;

constexpr double RATE = 48000.0;

// What the host sends, on the session's frame.
struct Cue {
    enum Kind { On, Off, Pedal } kind;
    std::size_t frame;
    v::int16 pitch = 0;
    double value = 0;  // velocity of a note on, the pedal's position
};

struct Bounce {
    std::vector<float> left, right;
};

// The session played by a host whose calls are `block` frames long, each cue in the call that
// holds its frame, at its offset there.
Bounce bounce(const char* sound, v::int32 block, const std::vector<Cue>& cues, std::size_t frames) {
    Instrument in(std::nullopt);
    MemoryStream state(sound);
    EXPECT_EQ(in->set_component_state(&state), v::kResultOk);
    EXPECT_EQ(in.setup(RATE, block), v::kResultOk);
    const auto n = static_cast<std::size_t>(block);
    std::vector<float> l(n), r(n);
    float* buffers[] = {l.data(), r.data()};
    Bounce out;
    for (std::size_t start = 0; start < frames; start += n) {
        EventList events;
        std::vector<std::pair<v::int32, double>> pedal;
        for (const Cue& c : cues) {
            if (c.frame < start || c.frame >= start + n) continue;
            const auto offset = static_cast<v::int32>(c.frame - start);
            if (c.kind == Cue::Pedal) pedal.emplace_back(offset, c.value);
            else events.note(c.kind == Cue::On, offset, c.pitch, static_cast<float>(c.value));
        }
        ParamChanges changes;
        if (!pedal.empty()) changes.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, pedal);
        OutputBlock call(buffers, 2, block, &events, &changes);
        EXPECT_EQ(in->process(&call.data), v::kResultOk);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
    out.left.resize(frames);
    out.right.resize(frames);
    return out;
}

std::size_t at_seconds(double s) { return static_cast<std::size_t>(s * RATE); }

// One note let go after a second, then a six-note chord under the sustain pedal whose keys come
// up before the pedal does: the releases, the dampers landing, the aftersound's fade and the
// strings the pedal lets ring all fall at frames no buffer size shares.
std::vector<Cue> session() {
    std::vector<Cue> cues;
    cues.push_back({Cue::On, 1237, 60, 0.8});
    cues.push_back({Cue::Off, 1237 + at_seconds(1.0), 60});
    const std::size_t chord = at_seconds(1.6);
    cues.push_back({Cue::Pedal, chord - 301, 0, 1.0});
    const v::int16 notes[] = {48, 55, 60, 64, 67, 72};
    for (std::size_t i = 0; i < std::size(notes); ++i) cues.push_back({Cue::On, chord + 7 * i, notes[i], 0.75});
    for (v::int16 p : notes) cues.push_back({Cue::Off, chord + at_seconds(0.4) + 13, p});
    cues.push_back({Cue::Pedal, chord + at_seconds(0.9) + 29, 0, 0.0});
    return cues;
}

TEST(InstrumentBlockSizes, ThePianoSoundsTheSameAtEveryBufferSize) {
    const char* piano = R"({"layers":[{"slot":"A","params":{"engine":1}}]})";
    const std::vector<Cue> cues = session();
    const std::size_t frames = at_seconds(3.0);
    const v::int32 sizes[] = {37, 64, 300, 1024, 4096};
    std::vector<Bounce> bounces;
    for (v::int32 size : sizes) bounces.push_back(bounce(piano, size, cues, frames));

    float peak = 0.0f;
    for (float x : bounces[1].left) peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 0.01f) << "the session must sound";
    for (std::size_t a = 0; a < bounces.size(); ++a)
        for (std::size_t b = a + 1; b < bounces.size(); ++b) {
            float most = 0.0f;
            std::size_t where = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                const float d = std::max(std::fabs(bounces[a].left[i] - bounces[b].left[i]),
                                         std::fabs(bounces[a].right[i] - bounces[b].right[i]));
                if (d > most) {
                    most = d;
                    where = i;
                }
            }
            EXPECT_LE(most, 1e-5f) << sizes[a] << " and " << sizes[b] << " frames differ most at frame " << where;
        }
}

}  // namespace
