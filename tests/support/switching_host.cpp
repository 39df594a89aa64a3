/*
 * Drives a LayerMix from a thread of its own while a test thread hands it layers, waits for pieces
 * and joins it. The two sides meet through atomics: a non-null handed pointer is a request, and
 * the piece counter shows how far rendering got. The count of frees is a plain field, written as
 * the thread ends and read after the join.
 */
#include "support/switching_host.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "support/alloc_counter.hpp"

namespace korvane_test {

using korvane_core::midi::EventKind;
using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::layers::LayerSettings;

namespace {

// Every channel at full level, as a single sound plays.
constexpr LayerSettings FULL{0.0f, 0.0f, 0xffff, 0};

void look_again() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

std::uint64_t minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

}  // namespace

// thread_ is the last member declared, so the atomics that run() reads are initialised before it
// starts.
SwitchingHost::SwitchingHost(LayerMix& mix) : mix_(mix), thread_([this] { run(); }) {}

SwitchingHost::~SwitchingHost() { (void)stop(); }

void SwitchingHost::switch_to(LayerMix::Incoming& incoming) {
    handed_.store(&incoming);
    while (handed_.load() != nullptr) look_again();
}

void SwitchingHost::render(std::uint64_t count) {
    const std::uint64_t until = pieces_.load() + count;
    while (pieces_.load() < until) look_again();
}

std::size_t SwitchingHost::stop() {
    if (thread_.joinable()) {
        stop_.store(true);
        thread_.join();
    }
    return frees_;
}

void SwitchingHost::run() {
    pthread_setname_np(pthread_self(), "switching host");
    std::vector<float> left(PIECE), right(PIECE);
    CountAllocations counting;
    const std::uint64_t faults_before = minor_faults();
    for (std::uint64_t piece = 0; !stop_.load(); ++piece) {
        if (LayerMix::Incoming* in = handed_.load()) {
            mix_.set(0, std::move(*in), FULL);
            // Cleared only after set(), because this releases switch_to() and its caller may then
            // destroy the object.
            handed_.store(nullptr);
        }
        const std::uint64_t at = piece * PIECE;
        const auto key = static_cast<std::uint8_t>(48 + (at / 12000) % 24);
        // Piece 47 starts at frame 12032, 32 past the period, so it starts key 49.
        if (at % 12000 < PIECE) mix_.event_on(0, 0, EventKind::NoteOn(key, 90));
        if ((at + 2400) % 12000 < PIECE) mix_.event_on(0, 0, EventKind::NoteOff(key));
        mix_.process_piece(left, right);
        faults_.store(minor_faults() - faults_before);
        // Counted after the faults are stored, so they cover every piece render() waited for.
        pieces_.fetch_add(1);
    }
    frees_ = counting.tally().frees;
}

}  // namespace korvane_test
