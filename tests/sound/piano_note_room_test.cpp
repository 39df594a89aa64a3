// The room the piano engine gives the notes of the sound the programs play on it (the default
// sound with `engine` 1), against the notes its model makes: every key, both pedal positions and
// every string a strike can choose, at the softest, the loudest and a velocity between, at Final.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "korvane/sound/piano_sound.hpp"
#include "korvane_core/params/params.hpp"
#include "piano_engine/model/note_room.hpp"
#include "piano_engine/model/note_scratch.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "support/default_sound.hpp"

namespace {

using namespace piano_engine;

TEST(PianoNoteRoom, TheDefaultSoundsNotesFitTheRoomItsEngineGivesThem) {
    korvane_core::params::Params knobs;
    knobs.values = korvane_test::default_sound();
    knobs.values[*korvane_core::params::Params::index("engine")] = 1;
    // The model is the same at every quality; Draft builds it cheapest.
    const auto engine = stream::synth::SynthEngine::new_with(korvane::piano_knobs(knobs), 48000, render::QualityLevel::Draft, 1,
                                                             pluck::PluckSetup::from_params(knobs));
    const model::Model& m = *engine.model();
    const model::NoteLimits final_limits = stream::synth::note_limits(render::QualityLevel::Final);
    model::NoteScratch scratch(final_limits, m.rate);
    model::NoteSpec out;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < model::KEYS; ++k) {
        const auto note = static_cast<std::uint8_t>(k + 21);
        // Each string that reaches the note, or the one a strike takes where none does.
        std::vector<std::pair<std::size_t, std::uint8_t>> choices;
        for (std::size_t s = 0; s < m.pluck->open_notes().size(); ++s)
            if (const std::uint8_t open = m.pluck->open_notes()[s]; open <= note && note - open <= pluck::PluckSetup::HIGHEST_FRET)
                choices.emplace_back(s, static_cast<std::uint8_t>(note - open));
        if (choices.empty()) choices.push_back(m.pluck->choose(note, {}));
        std::size_t key_most = 0;
        for (const auto& choice : choices)
            for (std::uint8_t v : {1, 64, 127})
                for (bool soft : {false, true}) {
                    m.note_into(out, scratch, note, v, soft, final_limits, 5 + k, choice, 1);
                    key_most = std::max(key_most, out.partials.size());
                }
        EXPECT_LE(key_most, model::most_partials_of_key(m, final_limits, k)) << "key index " << k;
        largest = std::max(largest, key_most);
    }
    const std::size_t room = model::most_partials(m, final_limits);
    std::printf("the default sound on the piano engine at Final: largest note %zu partials, room %zu\n", largest, room);
    EXPECT_GE(room, largest);
    // What every voice and preparation reserves: the largest note's, not the 1328 records the
    // Final limits would allow.
    EXPECT_LE(room, largest + largest / 10);
}

}  // namespace
