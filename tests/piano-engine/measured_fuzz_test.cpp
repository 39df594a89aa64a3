#include <gtest/gtest.h>

#include <string>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/embedded/tables.hpp"
#include "piano_engine/ping/ping.hpp"
#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"

using namespace piano_engine;

namespace {

// Every reader on one text: each must give a table or refuse, and a table it gives must answer
// its look-ups without failing.
void read_everything(std::string_view text) {
    if (auto v = voicing::Voicing::parse_with(text, text)) {
        const auto c = v->cleaned().evened();
        for (std::uint8_t key : {0, 21, 60, 108, 255})
            (void)c.partial(key, 64, 1, 440);
    }
    if (auto r = regulate::Regulation::parse(text)) (void)r->evened_along_keys().db_at(60, 64);
    if (auto r = ring::RingTable::parse(text)) (void)(r->late_slope(60, 64, 0), r->after_db(60, 64));
    if (auto r = ring::RingTone::parse(text)) (void)r->correction_db(60, 1);
    if (auto p = ping::Ping::parse(text)) (void)p->bands_at(60, 64);
    if (auto t = tonematch::ToneMatch::parse(text)) {
        const auto c = t->curve(60, 64);
        (void)tonematch::ToneMatch::at(t->ratios, c, 3.0);
        (void)t->level_db(60, 64);
    }
    if (auto r = residual::Residual::parse(text)) (void)r->envelopes(60, 64);
    if (auto t = residual::ThumpRows::parse(text)) (void)t->level_db(60, 64);
}

// Bytes that steer a JSON reader into its corners.
constexpr std::string_view TOKENS[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "-", "1e999", "0",
                                        "\"notes\"", "\"velocities\"", "\xFF", " ", "\\u0000", "[]", "{}"};

}  // namespace

TEST(MeasuredFuzz, MutatedAndTruncatedDocumentsNeverCrash) {
    korvane_base::SplitMix64 rng(0x7A3C11D5);
    // Sanitizer builds run many times slower: fewer cases there keep the test within seconds.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int ROUNDS = 20;
#else
    constexpr int ROUNDS = 100;
#endif
    for (const auto& file : embedded::tables::files()) {
        SCOPED_TRACE(file.name);
        // The larger documents are cut to their first few kilobytes, which keeps the run quick
        // and still reaches every reader's paths.
        const std::string_view base = file.bytes.substr(0, 6000);
        for (int round = 0; round < ROUNDS; ++round) {
            std::string text(base);
            const int edits = 1 + static_cast<int>(rng.next() % 4);
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = rng.next() % text.size();
                switch (rng.next() % 4) {
                    case 0: text.erase(at, 1 + rng.next() % 8); break;
                    case 1: text.insert(at, TOKENS[rng.next() % std::size(TOKENS)]); break;
                    case 2: text[at] = static_cast<char>(rng.next()); break;
                    default: text.resize(at); break;
                }
            }
            read_everything(text);
        }
    }
}
