// The room a sound's notes need, worked out from the note model's rules, against the notes the
// model makes: every key, velocity, soft-pedal position and string a strike can choose. Every
// note must fit, and the room must not be far above the sound's largest note (it is what every
// voice and preparation of the engine reserves).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "note_fixture.hpp"
#include "piano_engine/model/note_room.hpp"
#include "piano_engine/model/note_scratch.hpp"

namespace {

using namespace piano_engine;
using note_fixture::DRAFT;
using note_fixture::FINAL;

// A strike at a velocity not met before simulates its felt-hammer table (about a millisecond),
// so the whole grid of a plucked sound (88 keys, 127 velocities, both pedal positions, up to six
// strings, at two qualities) would take minutes: every key, pedal position and string is made
// at the softest, the loudest and velocities between. The velocity changes only levels, which
// can leave a record out but never add one. Under the sanitizers, the softest and the loudest.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned VELOCITY_STEP = 126;
#else
constexpr unsigned VELOCITY_STEP = 42;
#endif

struct Sound {
    std::string_view name;
    params::Params knobs;
    std::optional<pluck::PluckSetup> pluck;
};

// The largest note of each key over the grid, and the room worked out for it.
void check_sound(const Sound& sound, const model::NoteLimits& limits, const char* quality, unsigned step) {
    const auto m = note_fixture::make(sound.knobs, sound.pluck);
    model::NoteScratch scratch(limits, m->rate);
    model::NoteSpec out;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < model::KEYS; ++k) {
        const auto note = static_cast<std::uint8_t>(k + 21);
        const std::size_t room = model::most_partials_of_key(*m, limits, k);
        // The strings a plucked strike of this note can sound on: each that reaches it.
        std::vector<std::optional<std::pair<std::size_t, std::uint8_t>>> choices;
        if (m->pluck) {
            const auto& open = m->pluck->open_notes();
            for (std::size_t s = 0; s < open.size(); ++s)
                if (open[s] <= note && note - open[s] <= pluck::PluckSetup::HIGHEST_FRET)
                    choices.emplace_back(std::pair{s, static_cast<std::uint8_t>(note - open[s])});
        }
        if (choices.empty()) choices.emplace_back(std::nullopt);
        std::size_t key_most = 0;
        for (unsigned v = 1; v <= 127; v += step)
            for (bool soft : {false, true})
                for (const auto& choice : choices) {
                    m->note_into(out, scratch, note, static_cast<std::uint8_t>(v), soft, limits, 77 + v, choice, 1);
                    key_most = std::max(key_most, out.partials.size());
                }
        EXPECT_LE(key_most, room) << sound.name << " at " << quality << ", key index " << k;
        largest = std::max(largest, key_most);
    }
    const std::size_t room = model::most_partials(*m, limits);
    std::printf("%.*s at %s: largest note %zu partials, room %zu (the limits' %zu)\n", static_cast<int>(sound.name.size()),
                sound.name.data(), quality, largest, room, model::NoteScratch::most_partials(limits));
    EXPECT_GE(room, largest);
    EXPECT_LE(room, largest + largest * 3 / 10) << sound.name << " at " << quality << ": the room is far above the largest note";
}

TEST(NoteRoom, EveryNoteOfASoundFitsTheRoomWorkedOutForIt) {
    const Sound sounds[] = {
        {"struck piano", params::Params{}, std::nullopt},
        {"electric", params::Params{}, note_fixture::guitar("electric")},
        {"steel", note_fixture::with({{"pick_tau", 8}}), note_fixture::guitar("steel")},
        {"nylon", note_fixture::with({{"pick_tau", 30}}), note_fixture::guitar("nylon")},
    };
    for (const Sound& s : sounds) {
        check_sound(s, DRAFT, "Draft", VELOCITY_STEP);
        check_sound(s, FINAL, "Final", VELOCITY_STEP);
    }
}

}  // namespace
