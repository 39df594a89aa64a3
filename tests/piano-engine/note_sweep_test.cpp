#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "piano-engine/note_fixture.hpp"

using namespace piano_engine;
using namespace note_fixture;
using model::NoteSpec;

namespace {

namespace fs = std::filesystem;

// What the render engine may rely on in any description: finite numbers, decay rates that do
// not grow, a strand byte per record naming a strand or none, the pulse no shorter than 1.5
// contact times.
bool sound(const NoteSpec& n) {
    for (const auto& p : n.partials)
        if (!std::isfinite(p.frequency) || !std::isfinite(p.amplitude) || !std::isfinite(p.decay) || !std::isfinite(p.damper_decay) ||
            !std::isfinite(p.phase) || p.decay < 0 || p.damper_decay < 0)
            return false;
    for (double v : {n.rise_time, n.onset_time, n.knock_level, n.knock_time, n.impact, n.contact_time, n.strike_span, n.pan, n.damper})
        if (!std::isfinite(v)) return false;
    if (n.contact_noise && !(std::isfinite(n.contact_noise->level) && std::isfinite(n.contact_noise->frequency) && std::isfinite(n.contact_noise->length)))
        return false;
    // x·0 is 0 for a finite x and NaN for any other, so the sum of those is finite exactly when
    // every sample is: one check per buffer instead of a call per sample in this unoptimised file.
    for (const auto* buffer : {&n.residual_left, &n.residual_right})
        if (*buffer) {
            float zeros = 0.0f;
            for (const float *x = (*buffer)->data(), *end = x + (*buffer)->size(); x != end; ++x) zeros += *x * 0.0f;
            if (!std::isfinite(zeros)) return false;
        }
    if (n.strands.size() != n.partials.size()) return false;
    for (std::uint8_t s : n.strands)
        if (s >= 20 && s != NoteSpec::NO_STRAND) return false;
    return !(n.strike_span < 1.5 * n.contact_time);
}

// Every key at five velocities, at Draft and Final, struck and plucked on the three guitars;
// the first failure is reported.
std::string sweep() {
    std::vector<std::unique_ptr<Model>> models;
    models.push_back(note_fixture::make(params::Params{}));
    for (const char* g : {"steel", "nylon", "electric"}) models.push_back(note_fixture::make(params::Params{}, guitar(g)));
    for (const auto& m : models)
        for (const NoteLimits& limits : {DRAFT, FINAL})
            for (int note = 21; note <= 108; ++note)
                for (std::uint8_t velocity : {20, 45, 70, 95, 120}) {
                    const NoteSpec n = m->note_touched(static_cast<std::uint8_t>(note), velocity, note % 5 == 0, limits, 77, std::nullopt, 1);
                    if (!sound(n)) return "note " + std::to_string(note) + " velocity " + std::to_string(velocity);
                }
    return {};
}

}  // namespace

TEST(NoteSweep, EveryKeyWithTheEmbeddedDocuments) { EXPECT_EQ(sweep(), ""); }

TEST(NoteSweep, EveryKeyWithoutTheReplaceableDocuments) {
    // A replacement that does not read leaves its table absent; every stage then falls back to
    // its rules. The tables are read once per process, so the sweep runs in a child.
    const fs::path broken = fs::temp_directory_path() / ("note-sweep-" + std::to_string(::getpid()) + ".json");
    std::ofstream(broken) << "not a document";
    EXPECT_EXIT(
        {
            for (const char* name : {"BELMIRE_RING", "BELMIRE_TONE_MATCH", "BELMIRE_TONE_EVEN", "BELMIRE_REGULATION", "BELMIRE_TOP_LEVEL",
                                     "BELMIRE_STRIKE", "BELMIRE_VOICING", "BELMIRE_VOICING_TOP", "BELMIRE_VOICING_EVERY", "BELMIRE_RING_TONE",
                                     "BELMIRE_PING"})
                ::setenv(name, broken.c_str(), 1);
            const std::string failed = sweep();
            if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
            std::exit(failed.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    fs::remove(broken);
}
