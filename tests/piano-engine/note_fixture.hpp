#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "piano_engine/model/build.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/params/params.hpp"

// What the note model's tests share: knob sets, the render qualities, a seeded model and the
// working values of one strike after its set-up.
namespace note_fixture {

using piano_engine::model::Model;
using piano_engine::model::NoteLimits;

inline constexpr NoteLimits DRAFT{24, 2, false};
inline constexpr NoteLimits FINAL{160, 3, true};

inline piano_engine::params::Params with(std::initializer_list<std::pair<const char*, double>> knobs) {
    piano_engine::params::Params p;
    for (const auto& [name, value] : knobs) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

// A seeded layout with strands spread 2 and moving, or none (no strand offsets, no motion).
inline std::unique_ptr<Model> make(const piano_engine::params::Params& p, std::optional<piano_engine::pluck::PluckSetup> pluck = std::nullopt,
                                   bool strands = true) {
    return piano_engine::model::build_model(p, 48000, 9, std::move(pluck),
                                            piano_engine::strands::Strands::build(3, 0, 0, strands ? 3 : 0, 2, 1, 1, 1, 1),
                                            piano_engine::voice::Voice::character(3, 0, 0, 1));
}

// Six guitar strings plucked at 0.18 of their length, with a measured guitar's voicing name.
inline piano_engine::pluck::PluckSetup guitar(const char* voicing) {
    return piano_engine::pluck::PluckSetup({40, 45, 50, 55, 59, 64}, std::vector<double>(6, 8e-5), voicing, 0.18, 0.01, std::nullopt);
}

// The working values after the set-up and level stages of one strike.
inline piano_engine::model::note::Work staged(const Model& m, const NoteLimits& limits, std::uint8_t note, std::uint8_t velocity,
                                              bool soft = false, std::size_t step = 1) {
    piano_engine::model::note::Work w(m, limits);
    w.m = note;
    w.k = note - 21u;
    w.soft = soft;
    w.seed = 5;
    w.step = step;
    piano_engine::model::note::set_up(w, velocity);
    piano_engine::model::note::level_and_shaping(w);
    return w;
}

}  // namespace note_fixture
