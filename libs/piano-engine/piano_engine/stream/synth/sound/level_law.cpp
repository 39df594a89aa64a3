/*
 * Measures how loud each key comes out at the law's velocities and evens the result out along the
 * keyboard. measure_level_law runs level_law on four workers, each filling a slot of its own, so
 * no lock is needed. Once they are joined, it checks the slots for failures, merges their rows
 * into one table and averages that over neighbouring keys.
 */
#include "piano_engine/stream/synth/sound/level_law.hpp"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "korvane_base/fatal.hpp"
#include "piano_engine/model/note_scratch.hpp"
#include "piano_engine/stream/synth/voices/voice.hpp"

namespace piano_engine::stream::synth {

std::vector<std::pair<std::size_t, LawRow>> level_law(std::size_t first_key, const LawInputs& in) {
    std::vector<std::pair<std::size_t, LawRow>> out;
    std::vector<Weights> weights;
    std::vector<float> shares;
    // One set of working lists for all of this thread's notes (the notes are the same as
    // note_touched's). The early level is the partials' alone: the attack residual, last of a
    // note's stages, is only described, which is most of a note's cost spared.
    model::NoteScratch scratch(in.limits, in.model->rate);
    scratch.defer_residual = true;
    model::NoteSpec n;
    for (std::size_t k = first_key; k < model::KEYS; k += 4) {
        LawRow row{};
        for (std::size_t j = 0; j < LAW_VELOCITIES.size(); ++j) {
            // Key 0 is MIDI note 21. Every note gets the same derived seed, so a row does not
            // depend on which thread measures it or in what order.
            in.model->note_into(n, scratch, static_cast<std::uint8_t>(k + 21), LAW_VELOCITIES[j], false, in.limits,
                                in.weights.seed ^ 0x1E7E1ULL, std::nullopt, 1);
            // The order matters: the shares are computed from these weights, and the level needs
            // both.
            mic_weights(weights, in.weights, k, n.partials, in.key_phases);
            feed_shares(shares, in.body, n.partials, weights, in.even_mode, in.share_boost);
            row[j] = early_level(*in.body, n.partials, weights, shares);
        }
        out.emplace_back(k, row);
    }
    return out;
}

std::array<LawRow, model::KEYS> measure_level_law(const LawInputs& in) {
    struct Share {
        std::vector<std::pair<std::size_t, LawRow>> rows;
        std::optional<std::string> failure;
    };
    std::array<Share, 4> shares;
    // Nothing thrown by the measuring may leave a thread's function, which would end the program
    // without a message; it is stored as text and reported after the join.
    const auto work = [&in](std::size_t first, Share& s) {
        try {
            s.rows = level_law(first, in);
        } catch (const std::exception& e) {
            s.failure = e.what();
        } catch (...) {
            s.failure = "unknown failure";
        }
    };
    std::array<std::optional<std::thread>, 4> threads;
    for (std::size_t i = 0; i < 4; ++i) {
        try {
            // std::thread copies its arguments, so std::ref is what makes the worker fill the slot
            // here.
            threads[i].emplace(work, i, std::ref(shares[i]));
        } catch (const std::system_error&) {
            work(i, shares[i]);  // no thread to be had: the same keys, here
        }
    }
    // Joining comes before any slot is read, and only threads that did start are joined.
    for (auto& t : threads)
        if (t) t->join();
    std::array<LawRow, model::KEYS> raw{};
    for (const Share& s : shares) {
        if (s.failure) korvane_base::fatal("level law: " + *s.failure);
        // The shares hold disjoint keys that together cover the keyboard, so no row is overwritten
        // or left at zero.
        for (const auto& [k, row] : s.rows) raw[k] = row;
    }
    // A second table, so that each average reads measured rows and not ones already smoothed.
    std::array<LawRow, model::KEYS> smooth{};
    for (std::size_t k = 0; k < model::KEYS; ++k)
        for (std::size_t j = 0; j < 5; ++j) {
            double sum = 0;
            for (int d = -6; d <= 6; ++d) {
                // Signed arithmetic lets k + d go below zero before it is held. For key 2, row 0
                // counts five times (d from -6 to -2) and rows 1 to 8 once each, 13 in all.
                const auto at = std::min<std::ptrdiff_t>(std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(k) + d, 0), 87);
                sum += raw[static_cast<std::size_t>(at)][j];
            }
            smooth[k][j] = sum / 13.0;
        }
    return smooth;
}

}  // namespace piano_engine::stream::synth
