#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "piano_engine/stream/synth/ahead/ahead.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"
#include "support/float_bits.hpp"
#include "support/held_now.hpp"
#include "support/piano_knobs.hpp"
#include "support/tasks.hpp"

using namespace piano_engine;
using namespace piano_engine::stream::synth;
using korvane_test::eventually;
using korvane_test::tasks;
using midi::EventKind;
using render::QualityLevel;

namespace {

constexpr std::uint64_t SEED = 7;

SynthEngine piano(QualityLevel q = QualityLevel::Draft, std::optional<pluck::PluckSetup> pluck = std::nullopt) {
    return SynthEngine::new_with(korvane_test::piano_knobs(), 48000, q, SEED, std::move(pluck));
}

// Six strings tuned as a guitar's, with the measured steel-string guitar.
pluck::PluckSetup guitar() {
    return pluck::PluckSetup({40, 45, 50, 55, 59, 64}, std::vector<double>(6, 8e-5), "steel", 0.18, 0.01, std::nullopt);
}

// The engine whose model the look-ahead tests describe notes with.
const SynthEngine& shared_piano() {
    static const SynthEngine e = piano();
    return e;
}

// The description a strike makes, its residual described for the voice to render as it plays.
model::NoteSpec described(std::uint8_t note, std::uint8_t velocity, bool soft, std::uint64_t strike) {
    const SynthEngine& e = shared_piano();
    model::NoteScratch scratch(e.limits(), e.rate());
    scratch.defer_residual = true;
    model::NoteSpec out;
    e.model()->note_into(out, scratch, note, velocity, soft, e.limits(), SEED * 0x100000001B3ULL + strike, std::nullopt, 1);
    return out;
}

// Waits until the description for `ticket` has come back from the workers.
void await(Ahead& a, std::uint64_t strikes, std::uint64_t ticket) {
    ASSERT_TRUE(eventually([&] {
        a.collect(strikes);
        return a.ready(ticket);
    }));
}

struct Step {
    enum { Announce, Strike } kind;
    std::uint64_t strikes;  // the strike number at this step
    std::uint8_t note, velocity;
    bool soft;
    std::optional<std::uint64_t> ticket;  // announced under it (none: ignored) / taken over for it
    std::size_t waiting;                  // announcements queued after the step
};

struct Script {
    std::string name;
    std::vector<Step> steps;
};

Step announce(std::uint64_t s, std::uint8_t note, std::uint8_t v, bool soft, std::optional<std::uint64_t> ticket,
              std::size_t waiting) {
    return {Step::Announce, s, note, v, soft, ticket, waiting};
}
Step strike(std::uint64_t s, std::uint8_t note, std::uint8_t v, bool soft, bool taken, std::size_t waiting) {
    return {Step::Strike, s, note, v, soft, taken ? std::optional<std::uint64_t>(s) : std::nullopt, waiting};
}

TEST(SynthAhead, AnnouncementsAndTheirStrikes) {
    const std::vector<Script> scripts{
        {"three announced, struck in order",
         {announce(0, 60, 80, false, 0, 1), announce(0, 64, 80, false, 1, 2), announce(0, 67, 80, false, 2, 3),
          strike(0, 60, 80, false, true, 2), strike(1, 64, 80, false, true, 1), strike(2, 67, 80, false, true, 0)}},
        {"the second struck first, then again",
         {announce(0, 60, 80, false, 0, 1), announce(0, 64, 80, false, 1, 2), strike(0, 64, 80, false, false, 2),
          strike(1, 64, 80, false, true, 0)}},
        {"the second struck first, then at another velocity",
         {announce(0, 60, 80, false, 0, 1), announce(0, 64, 80, false, 1, 2), strike(0, 64, 80, false, false, 2),
          strike(1, 64, 81, false, false, 1), strike(2, 50, 80, false, false, 0)}},
        {"struck one velocity step harder",
         {announce(0, 60, 64, false, 0, 1), strike(0, 60, 65, false, false, 1), strike(1, 60, 64, false, false, 0)}},
        {"soft pedal pressed in between",
         {announce(0, 60, 64, false, 0, 1), strike(0, 60, 64, true, false, 1)}},
        {"soft pedal held throughout", {announce(3, 60, 64, true, 3, 1), strike(3, 60, 64, true, true, 0)}},
        {"tickets never fall behind the strikes or each other",
         {announce(5, 60, 70, false, 5, 1), announce(3, 62, 70, false, 6, 2), announce(9, 64, 70, false, 9, 3),
          strike(6, 62, 70, false, true, 1), strike(9, 64, 70, false, true, 0)}},
        {"notes off the keyboard are never announced",
         {announce(0, 20, 70, false, std::nullopt, 0), announce(0, 109, 70, false, std::nullopt, 0),
          announce(0, 21, 70, false, 0, 1), announce(0, 108, 70, false, 1, 2), strike(0, 21, 70, false, true, 1),
          strike(1, 108, 70, false, true, 0)}},
    };
    const SynthEngine& e = shared_piano();
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        const auto a = Ahead::start(e.strike_inputs());
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = script.steps[i];
            if (s.kind == Step::Announce) {
                a->announce(s.strikes, s.note, s.velocity, s.soft);
                if (s.ticket) {
                    const Ahead::Announcement& back = a->announced(a->announced() - 1);
                    EXPECT_EQ(back, (Ahead::Announcement{s.soft, s.note, s.velocity, *s.ticket}));
                }
            } else {
                // The description is let finish first, so a strike that finds none found no match.
                for (std::size_t q = 0; q < a->announced(); ++q)
                    if (a->announced(q).ticket >= s.strikes) {
                        await(*a, s.strikes, a->announced(q).ticket);
                        break;
                    }
                const korvane_test::CountAllocations count;
                const PreparedVoice* got = a->take(s.strikes, s.note, s.velocity, s.soft);
                const korvane_test::Tally did = count.tally();
                EXPECT_EQ(did.allocations, 0u);
                EXPECT_EQ(did.locks, 0u);
                EXPECT_EQ(got != nullptr, s.ticket.has_value());
                if (got) {
                    EXPECT_EQ(got->spec, described(s.note, s.velocity, s.soft, s.strikes));
                }
                a->release(s.strikes);
                EXPECT_FALSE(a->ready(s.strikes));
            }
            EXPECT_EQ(a->announced(), s.waiting);
        }
    }
}

TEST(SynthAhead, AtMost128AnnouncementsWait) {
    const SynthEngine& e = shared_piano();
    const auto a = Ahead::start(e.strike_inputs());
    for (std::uint64_t i = 0; i < 129; ++i) a->announce(0, static_cast<std::uint8_t>(21 + i % 88), 70, false);
    ASSERT_EQ(a->announced(), 128u);
    EXPECT_EQ(a->announced(127).ticket, 127u);
    EXPECT_EQ(a->announced(127).note, 21 + 127 % 88);
    // A strike makes room: the next announcement follows the last queued one.
    a->take(0, 21, 70, false);
    a->announce(1, 60, 70, false);
    ASSERT_EQ(a->announced(), 128u);
    EXPECT_EQ(a->announced(127).ticket, 128u);
    // Descriptions for strikes already past are never kept.
    await(*a, 100, 101);
    await(*a, 100, 127);
    a->take(100, 60, 70, false);
    EXPECT_FALSE(a->ready(99));
    EXPECT_TRUE(a->ready(101));
}

// A whole ring of the struck piano's announcements, each prepared once: the render thread files
// every preparation in the room the look-ahead made for them, allocating nothing.
TEST(SynthAhead, AFullRingOfPreparationsIsFiledWithoutAllocating) {
    const auto a = Ahead::start(shared_piano().strike_inputs());
    for (std::uint64_t i = 0; i < Ahead::MOST_ANNOUNCED; ++i) a->announce(0, static_cast<std::uint8_t>(21 + i % 88), 70, false);
    const korvane_test::CountAllocations count;
    EXPECT_TRUE(eventually([&] {
        (void)a->collect(0);
        return a->ready() == Ahead::MOST_ANNOUNCED;
    }));
    EXPECT_EQ(count.tally().allocations, 0u);
}

TEST(SynthAhead, AWorkerThatCannotStartLeavesNoLookAhead) {
    const SynthEngine& e = shared_piano();
    const std::size_t before = tasks();
    int started = 0;
    const Ahead::Spawn third_fails = [&started](std::function<void()> body) {
        if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    const auto a = Ahead::start(e.strike_inputs(), third_fails);
    EXPECT_EQ(tasks(), before);
    EXPECT_FALSE(a->running());
    a->announce(0, 60, 70, false);
    EXPECT_EQ(a->announced(), 0u);
    EXPECT_FALSE(a->take(0, 60, 70, false));
}

TEST(SynthAhead, ADescriptionTooLateIsComputedInPlaceAndDroppedLater) {
    const SynthEngine& e = shared_piano();
    const Ahead::Spawn late = [](std::function<void()> body) {
        return std::thread([body = std::move(body)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            body();
        });
    };
    const auto a = Ahead::start(e.strike_inputs(), late);
    a->announce(0, 60, 70, false);
    a->announce(1, 64, 70, false);
    a->announce(2, 67, 70, false);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(a->take(0, 60, 70, false));
    EXPECT_GE(std::chrono::steady_clock::now() - before, Ahead::PATIENCE);
    // Once a wait has run out, the piece's next late strike is made at once.
    EXPECT_EQ(a->patience().count(), 0);
    EXPECT_FALSE(a->take(1, 64, 70, false));
    EXPECT_EQ(a->announced(), 1u);
    // A new piece may wait again.
    a->begin_piece();
    EXPECT_EQ(a->patience(), Ahead::PATIENCE);
    await(*a, 2, 2);
    EXPECT_TRUE(a->take(2, 67, 70, false));
    EXPECT_EQ(a->patience(), Ahead::PATIENCE);
    a->release(2);
    EXPECT_FALSE(a->take(3, 62, 70, false));
    EXPECT_EQ(a->ready(), 0u);
}

// The bits of both channels.
struct Out {
    std::vector<std::uint32_t> left, right;
    bool operator==(const Out&) const = default;
};

// Strikes, chords, pedals (the soft one too) and a restruck key, one block a step.
std::vector<std::vector<EventKind>> phrase() {
    std::vector<std::vector<EventKind>> blocks(40);
    for (int i = 0; i < 6; ++i) {
        blocks[2 * i].push_back(EventKind::note_on(static_cast<std::uint8_t>(48 + 5 * i), static_cast<std::uint8_t>(30 + 17 * i)));
        blocks[2 * i + 3].push_back(EventKind::note_off(static_cast<std::uint8_t>(48 + 5 * i)));
    }
    blocks[14].push_back(EventKind::sustain(100));
    for (std::uint8_t n : {60, 64, 67, 72}) blocks[15].push_back(EventKind::note_on(n, 90));
    blocks[18].push_back(EventKind::soft(127));
    blocks[18].push_back(EventKind::note_on(79, 60));  // announced before the pedal went down
    blocks[19].push_back(EventKind::note_on(76, 50));
    blocks[20].push_back(EventKind::note_on(76, 51));
    blocks[24].push_back(EventKind::soft(0));
    blocks[25].push_back(EventKind::note_on(40, 110));
    return blocks;
}

// What a caller announces before each block's strikes: `exact` the notes as they will come, let
// finish first; `in_call` the same, struck at once, so that the render thread takes its share of
// them; otherwise a mixture of wrong ones around them.
enum class Announcing { none, exact, in_call, wrong };

Out play(SynthEngine& e, Announcing how, std::uint64_t& strikes) {
    Out out;
    std::vector<float> l(1024), r(1024);
    const auto blocks = phrase();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (const EventKind& w : blocks[b]) {
            if (w.tag() != static_cast<std::uint8_t>(EventKind::Tag::NoteOn)) continue;
            if (how == Announcing::exact || how == Announcing::in_call) e.prefetch(w.key(), w.velocity());
            if (how == Announcing::wrong) {
                e.prefetch(w.key(), static_cast<std::uint8_t>(w.velocity() + 1));
                e.prefetch(static_cast<std::uint8_t>(w.key() + 1), w.velocity());
                e.prefetch(5, w.velocity());
                for (int i = 0; i < 150; ++i) e.prefetch(w.key(), w.velocity());
            }
        }
        if (how == Announcing::exact && e.ahead() && e.ahead()->announced() != 0 &&
            e.ahead()->announced(e.ahead()->announced() - 1).ticket >= strikes)
            await(*e.ahead(), strikes, e.ahead()->announced(e.ahead()->announced() - 1).ticket);
        for (const EventKind& w : blocks[b]) {
            e.event(100 * (b % 7), w);
            if (w.tag() == static_cast<std::uint8_t>(EventKind::Tag::NoteOn)) ++strikes;
        }
        e.run(l, r, 1024, false);
        for (const auto& [channel, bits] : {std::pair{&l, &out.left}, std::pair{&r, &out.right}}) {
            const auto b = korvane_test::float_bits(*channel);
            bits->insert(bits->end(), b.begin(), b.end());
        }
    }
    return out;
}

TEST(SynthAhead, RendersTheSameWithAndWithoutAnnouncements) {
    for (const QualityLevel q : {QualityLevel::Draft, QualityLevel::Final}) {
        SCOPED_TRACE(static_cast<int>(q));
        std::uint64_t strikes = 0;
        SynthEngine plain = piano(q);
        const Out reference = play(plain, Announcing::none, strikes);
        EXPECT_EQ(plain.ahead(), nullptr);
        for (const Announcing how : {Announcing::exact, Announcing::in_call, Announcing::wrong}) {
            SCOPED_TRACE(static_cast<int>(how));
            strikes = 0;
            SynthEngine e = piano(q);
            EXPECT_EQ(play(e, how, strikes), reference);
        }
    }
}

// Renders one block striking `note` at `velocity`; what the render thread did meanwhile.
korvane_test::Tally strike_block(SynthEngine& e, std::uint8_t note, std::uint8_t velocity) {
    std::vector<float> l(1024), r(1024);
    e.event(10, EventKind::note_on(note, velocity));
    const korvane_test::CountAllocations count;
    e.run(l, r, 1024, false);
    return count.tally();
}

TEST(SynthAhead, AStrikeTakenOverOrComputedInPlaceAllocatesNothing) {
    SynthEngine in_place = piano(), taken = piano();
    // Both engines warmed by a strike of their own, so neither pays first-use costs below.
    strike_block(in_place, 50, 60);
    taken.prefetch(50, 60);
    await(*taken.ahead(), 0, 0);
    strike_block(taken, 50, 60);

    taken.prefetch(62, 90);
    await(*taken.ahead(), 1, 1);
    // The worker left this strike's hammer table in its model's cache; the other model gets it too.
    in_place.model()->note_touched(62, 90, false, in_place.limits(), 0, std::nullopt, 1);
    const korvane_test::Tally with = strike_block(taken, 62, 90);
    const korvane_test::Tally without = strike_block(in_place, 62, 90);
    EXPECT_EQ(with.allocations, 0u);
    EXPECT_EQ(with.frees, 0u);
    EXPECT_EQ(without.allocations, 0u);
    EXPECT_EQ(without.frees, 0u);
    EXPECT_EQ(taken.voices().size(), in_place.voices().size());
    // A voice that took a preparation's lists over keeps room for the sound's largest note, so
    // that it can later be prepared in place without allocating.
    const std::size_t most = taken.strike_inputs()->most_partials;
    const std::size_t residual = taken.strike_inputs()->most_residual;
    EXPECT_GT(most, 0u);
    EXPECT_GT(residual, 0u);
    for (const Voice& v : taken.voices()) {
        EXPECT_GE(v.partials.capacity(), most);
        EXPECT_GE(v.residual_left.capacity(), residual);
        EXPECT_GE(v.residual_right.capacity(), residual);
    }
}

TEST(SynthAhead, AClusterStruckInTheCallThatAnnouncedItIsSharedAndAllocatesNothing) {
    SynthEngine e = piano(QualityLevel::Final);
    std::vector<float> l(1024), r(1024);
    // Twice all 88 keys, announced and struck in the same call, the second time with the
    // first's voices still sounding.
    for (int round = 0; round < 2; ++round) {
        for (std::uint8_t k = 21; k <= 108; ++k) e.prefetch(k, static_cast<std::uint8_t>(100 + round));
        for (std::uint8_t k = 21; k <= 108; ++k) e.event(200, EventKind::note_on(k, static_cast<std::uint8_t>(100 + round)));
        const korvane_test::CountAllocations count;
        e.run(l, r, 1024, true);
        EXPECT_EQ(count.tally(), korvane_test::Tally{}) << round;
        EXPECT_GE(e.voices().size(), 88u);
        for (int i = 0; i < 8; ++i) e.run(l, r, 1024, true);
    }
}

// Live, every key struck in one call under the pedal and let go later in the same call, at the
// piece sizes hosts ask for: however far the workers are behind, each strike sounds at most one
// call after its frame, every release comes after its strike, and nothing is allocated. A bounce
// sounds every strike at its frame; so does a live chord of two hands.
TEST(SynthAhead, LiveClusterStrikesWaitForTheirPreparationsAtMostABlock) {
    struct Row {
        std::size_t piece;
        bool live;
        std::uint8_t keys;
    };
    const Row rows[] = {{64, true, 88}, {256, true, 88}, {1024, true, 88}, {256, false, 88}, {64, true, SynthEngine::STRUCK_AT_ONCE}};
    for (const Row& row : rows) {
        const std::string name = std::to_string(row.piece) + " frames" + (row.live ? ", live, " : ", bounce, ") + std::to_string(row.keys) + " keys";
        SynthEngine e = piano();
        e.start_ahead();
        e.set_live(row.live);
        std::vector<float> l(row.piece), r(row.piece);
        e.event(0, EventKind::sustain(127));
        for (std::uint8_t k = 0; k < row.keys; ++k) {
            e.prefetch(static_cast<std::uint8_t>(21 + k), 100);
            e.event(0, EventKind::note_on(static_cast<std::uint8_t>(21 + k), 100));
            e.event(row.piece - 1, EventKind::note_off(static_cast<std::uint8_t>(21 + k)));
        }
        const korvane_test::CountAllocations count;
        e.run(l, r, row.piece, true);
        if (!row.live || row.keys <= SynthEngine::STRUCK_AT_ONCE) {
            EXPECT_EQ(e.voices().size(), row.keys) << name;
        }
        // Strikes held back are still to sound: an owner must not take the engine for silent.
        EXPECT_FALSE(e.idle()) << name;
        e.run(l, r, row.piece, true);
        const std::size_t rendered = 2 * row.piece;
        EXPECT_EQ(count.tally(), korvane_test::Tally{}) << name;
        ASSERT_EQ(e.voices().size(), row.keys) << name;
        for (const Voice& v : e.voices()) {
            EXPECT_GE(v.samples + row.piece, rendered) << name << ", key " << v.key;
            if (!row.live) {
                EXPECT_EQ(v.samples, rendered) << name << ", key " << v.key;
            }
        }
        EXPECT_EQ(std::count(e.held().begin(), e.held().end(), 0u), 88) << name << ": a release came before its strike";
    }
}

TEST(SynthAhead, HandedBackListsAreFilledAgainOldestFirstAndABurstIsNotKept) {
    Ahead::Spent spent;
    const std::size_t burst = Ahead::Spent::KEPT + 9;
    for (std::size_t i = 0; i < burst; ++i) {
        PreparedVoice v;
        v.partials.resize(i + 1);  // marks which hand-over it was
        ASSERT_TRUE(spent.push(v));
        EXPECT_TRUE(v.partials.empty());
    }
    // The first reuse drops the oldest beyond KEPT + 1 and gives the next; KEPT stay, in order.
    EXPECT_EQ(spent.reuse().partials.size(), burst - Ahead::Spent::KEPT);
    for (std::size_t i = burst - Ahead::Spent::KEPT + 1; i <= burst; ++i) EXPECT_EQ(spent.reuse().partials.size(), i);
    EXPECT_EQ(spent.reuse().partials.capacity(), 0u);
}

TEST(SynthAhead, WorkersBelongToTheEngine) {
    const std::size_t none = tasks();
    // What the phrase sounds like without announcements, from an engine that must start no thread
    // while it plays it.
    Out expected;
    {
        SynthEngine quiet = piano();
        std::uint64_t strikes = 0;
        expected = play(quiet, Announcing::none, strikes);
        EXPECT_EQ(tasks(), none) << "an engine never given announcements starts no thread";
    }
    {
        SynthEngine plucked = piano(QualityLevel::Draft, guitar());
        plucked.prefetch(60, 80);
        ASSERT_NE(plucked.ahead(), nullptr);
        EXPECT_EQ(tasks(), none + Ahead::WORKERS);
    }
    EXPECT_EQ(tasks(), none);
    std::uint64_t strikes = 0;
    {
        std::optional<SynthEngine> first(piano());
        first->prefetch(48, 30);
        EXPECT_EQ(tasks(), none + Ahead::WORKERS);
        // The workers hold nothing of the engine: the moved-to engine plays on with them after
        // the moved-from one is gone.
        SynthEngine moved = std::move(*first);
        first.reset();
        EXPECT_EQ(tasks(), none + Ahead::WORKERS);
        strikes = 0;
        EXPECT_EQ(play(moved, Announcing::exact, strikes), expected);
        EXPECT_EQ(tasks(), none + Ahead::WORKERS);
    }
    EXPECT_EQ(tasks(), none);
    {
        // Dropped while its workers are busy with a full queue.
        SynthEngine busy = piano();
        for (int i = 0; i < 128; ++i) busy.prefetch(static_cast<std::uint8_t>(21 + i % 88), 100);
    }
    EXPECT_EQ(tasks(), none);
}

// The rooms of voices deep in the free stack stay unmapped until the stack comes within AHEAD
// voices of them: a worker maps them when the rendering thread wakes it at every EVERY-th new
// depth, or at the start of a call whose strikes will go deeper, and maps none further down.
TEST(SynthAhead, WorkersMapTheVoiceRoomsJustBelowTheDeepestTheStackHasBeen) {
    constexpr std::size_t DEEP = 24, PAGES = 3;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = DEEP * PAGES * page;
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(mapping);
    // Each room: its first two pages as one block, its third as another.
    std::vector<VoiceRooms::Room> table(DEEP);
    for (std::size_t i = 0; i < DEEP; ++i)
        table[i] = {VoiceRooms::Block{base + i * PAGES * page, 2 * page}, VoiceRooms::Block{base + (i * PAGES + 2) * page, page},
                    VoiceRooms::Block{}};
    const std::size_t stack = DEEP + VoiceRooms::AHEAD;
    const auto rooms = std::make_shared<VoiceRooms>(table, stack, UINT64_MAX);
    // Which pages of each room the system holds now.
    const auto mapped = [&] {
        std::vector<unsigned char> in(DEEP * PAGES);
        EXPECT_EQ(::mincore(mapping, bytes, in.data()), 0);
        std::vector<int> out(DEEP);
        for (std::size_t i = 0; i < DEEP; ++i)
            for (std::size_t p = 0; p < PAGES; ++p) out[i] += in[i * PAGES + p] & 1;
        return out;
    };
    const auto a = Ahead::start(shared_piano().strike_inputs(), rooms);
    ASSERT_TRUE(a->running());
    EXPECT_EQ(mapped(), std::vector<int>(DEEP, 0)) << "nothing below AHEAD voices under the full stack";

    // The stack taken down to 10 voices above the deep rooms, then back up and down again: a
    // worker is woken at the depths that are multiples of EVERY, and only when they are new.
    std::vector<std::size_t> woken;
    for (std::size_t size = stack; size-- > DEEP + VoiceRooms::AHEAD - 10;)
        if (rooms->lowered(size)) woken.push_back(size);
    for (std::size_t size = stack; size-- > DEEP + VoiceRooms::AHEAD - 10;) EXPECT_FALSE(rooms->lowered(size)) << size;
    std::vector<std::size_t> every;
    for (std::size_t size = stack - 1; size >= DEEP + VoiceRooms::AHEAD - 10; --size)
        if (size % VoiceRooms::EVERY == 0) every.push_back(size);
    EXPECT_EQ(woken, every);
    a->nudge();
    std::vector<int> want(DEEP, 0);
    for (std::size_t i = DEEP - 10; i < DEEP; ++i) want[i] = PAGES;
    EXPECT_TRUE(korvane_test::eventually([&] { return mapped() == want; }));
    EXPECT_EQ(rooms->unmapped(), DEEP - 10);
    EXPECT_EQ(mapped(), want);

    // A call whose queued strikes will take the stack 6 voices deeper than it has been: the
    // worker is woken before the first of them, and maps the rooms they will reach; a call
    // that goes no deeper wakes no one.
    EXPECT_FALSE(rooms->expect(DEEP + VoiceRooms::AHEAD - 10));
    EXPECT_TRUE(rooms->expect(DEEP + VoiceRooms::AHEAD - 16));
    EXPECT_FALSE(rooms->expect(DEEP + VoiceRooms::AHEAD - 12));
    a->nudge();
    for (std::size_t i = DEEP - 16; i < DEEP - 10; ++i) want[i] = PAGES;
    EXPECT_TRUE(korvane_test::eventually([&] { return mapped() == want; }));
    EXPECT_EQ(rooms->unmapped(), DEEP - 16);
    ::munmap(mapping, bytes);
}

// Once a quiet stretch has gone by in which the stack never came within KEPT voices of the deep
// rooms, the rendering thread fences them off and a worker gives their lists' pages back; a
// strike that needs one before the worker has begun calls it off; and they come back ahead of
// need as the stack runs down again.
TEST(SynthAhead, RoomsTheMusicLeftAloneGoBackAndComeBackAheadOfNeed) {
    constexpr std::size_t DEEP = 24, PAGES = 3;
    constexpr std::uint64_t QUIET = 1000;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = DEEP * PAGES * page;
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(mapping);
    // Each room: two lists of a page each, a third of 8 bytes at the start of the last page, and
    // the rest of that page a block that stays (as a voice's residual stream does).
    const auto room = [&](std::size_t i) {
        unsigned char* at = base + i * PAGES * page;
        return VoiceRooms::Room{VoiceRooms::Block{at, page}, VoiceRooms::Block{at + page, page},
                                VoiceRooms::Block{at + 2 * page, 8}, VoiceRooms::Block{at + 2 * page + 8, page - 8}};
    };
    std::vector<VoiceRooms::Room> table(DEEP);
    for (std::size_t i = 0; i < DEEP; ++i) table[i] = room(i);
    const std::size_t stack = DEEP + VoiceRooms::KEPT + 4;
    const auto rooms = std::make_shared<VoiceRooms>(table, stack, QUIET);
    const auto mapped = [&] {
        std::vector<unsigned char> in(DEEP * PAGES);
        EXPECT_EQ(::mincore(mapping, bytes, in.data()), 0);
        std::vector<int> out(DEEP);
        for (std::size_t i = 0; i < DEEP; ++i)
            for (std::size_t p = 0; p < PAGES; ++p) out[i] += in[i * PAGES + p] & 1;
        return out;
    };
    const auto a = Ahead::start(shared_piano().strike_inputs(), rooms);
    ASSERT_TRUE(a->running());

    // A chord takes the stack to the bottom: every room is mapped, and a voice's lists are
    // written (a byte of each page, as notes leave them).
    for (std::size_t size = stack; size-- > 0;) (void)rooms->lowered(size);
    (void)rooms->expect(0);
    a->nudge();
    ASSERT_TRUE(eventually([&] { return mapped() == std::vector<int>(DEEP, PAGES); }));
    for (std::size_t i = 0; i < bytes; i += page) base[i] = 1;
    const auto own = [&](std::size_t i) {
        const VoiceRooms::Room r = room(i);
        return std::array<VoiceRooms::Block, VoiceRooms::OWN>{r[0], r[1], r[2], r[3]};
    };
    const auto quiet_stretch = [&](std::size_t size) {
        std::size_t depth = 0;
        for (std::uint64_t f = 0; f < QUIET && depth == 0; f += 100) depth = rooms->settle(size, 100, false);
        return depth;
    };
    // The stretch in which the chord sounded gives nothing back; the quiet one after it does.
    EXPECT_EQ(quiet_stretch(stack), 0u);
    std::size_t depth = quiet_stretch(stack);
    ASSERT_EQ(depth, DEEP) << "all below the KEPT rooms above the stack's low in the stretch, within the table";

    // Called off by a strike that reaches below the fence before any worker began.
    for (std::size_t i = 0; i < depth; ++i) rooms->place(i, own(i));
    rooms->ask_release(depth, stack);
    EXPECT_TRUE(rooms->reachable(depth));
    EXPECT_TRUE(rooms->reachable(depth - 1));
    a->nudge();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(mapped(), std::vector<int>(DEEP, PAGES));
    EXPECT_EQ(rooms->released(), 0u);

    // Asked again after another quiet stretch, and let be: the lists' whole pages go, the page a
    // list shares with the stream stays as it was, and the fence is lifted once they are gone.
    depth = quiet_stretch(stack);
    ASSERT_EQ(depth, DEEP);
    for (std::size_t i = 0; i < depth; ++i) rooms->place(i, own(i));
    rooms->ask_release(depth, stack);
    a->nudge();
    ASSERT_TRUE(eventually([&] { return rooms->released() == DEEP; }));
    EXPECT_EQ(mapped(), std::vector<int>(DEEP, 1));
    EXPECT_EQ(rooms->unmapped(), DEEP);
    EXPECT_TRUE(rooms->reachable(0));
    for (std::size_t i = 0; i < DEEP; ++i) EXPECT_EQ(base[i * PAGES * page + 2 * page], 1) << "the shared page kept its bytes";
    EXPECT_EQ(quiet_stretch(stack), 0u) << "nothing mapped below the rooms kept";

    // The stack runs down again to 10 voices above the deep rooms: their top 10 come back before
    // the stack gets there, the rest stay with the system.
    for (std::size_t size = stack; size-- > DEEP + VoiceRooms::AHEAD - 10;) (void)rooms->lowered(size);
    a->nudge();
    std::vector<int> want(DEEP, 1);
    for (std::size_t i = DEEP - 10; i < DEEP; ++i) want[i] = PAGES;
    EXPECT_TRUE(eventually([&] { return mapped() == want; }));
    EXPECT_EQ(rooms->unmapped(), DEEP - 10);
    ::munmap(mapping, bytes);
}

// A plucked note is prepared on the string its strike is expected to choose, the strings taken
// by the notes announced before it counted, and on the one it would choose were a held string let
// go first; whichever the strike chooses, the sound is the one it makes in place.
TEST(SynthAhead, PluckedNotesArePreparedOnTheStringsTheirStrikesMayChoose) {
    using Choice = std::pair<std::size_t, std::uint8_t>;
    std::vector<float> l(256), r(256);
    const auto render = [&](SynthEngine& e, std::vector<std::uint32_t>& bits) {
        e.run(l, r, 256, true);
        const auto b = korvane_test::float_bits(l);
        bits.insert(bits.end(), b.begin(), b.end());
    };
    for (const bool let_go : {false, true}) {
        SCOPED_TRACE(let_go ? "the held key let go before the strike" : "the held key still down");
        std::vector<std::uint32_t> expected, got;
        for (const bool announcing : {false, true}) {
            SynthEngine e = piano(QualityLevel::Draft, guitar());
            e.start_ahead();
            e.event(0, EventKind::note_on(59, 90));  // string 4, open
            render(e, announcing ? got : expected);
            if (announcing) {
                e.prefetch(60, 80);
                e.prefetch(64, 80);
                // 60: string 4 is held, so string 3 at fret 5 is expected, and string 4 at fret 1
                // should 59 be let go first. 64: string 5, open, whatever happens to 59.
                const Ahead& a = *e.ahead();
                ASSERT_EQ(a.announced(), 2u);
                EXPECT_EQ(a.announced(0).count, 2u);
                EXPECT_EQ(a.announced(0).choices[0], (Choice{3, 5}));
                EXPECT_EQ(a.announced(0).choices[1], (Choice{4, 1}));
                EXPECT_EQ(a.announced(1).count, 1u);
                EXPECT_EQ(a.announced(1).choices[0], (Choice{5, 0}));
                await(*e.ahead(), 1, 2);
            }
            if (let_go) e.event(10, EventKind::note_off(59));
            e.event(20, EventKind::note_on(60, 80));
            e.event(20, EventKind::note_on(64, 80));
            for (int i = 0; i < 8; ++i) render(e, announcing ? got : expected);
            EXPECT_EQ(e.voices().size(), 3u);
        }
        EXPECT_EQ(got, expected);
    }
}

// Told that it rings out, an engine hands over what only new notes would use: the look-ahead and
// its workers, and all but a few free voices with their lists and streams. Handing it over and
// rendering on allocate, free and lock nothing; the holder is destroyed on another thread while
// the engine renders on (or after the engine, which then stops the workers itself), and the
// engine sounds bit for bit as one not told, a strike that comes all the same included, while
// the process holds megabytes less once the holder is gone. A flood of strikes after it takes
// the voices it kept and then sounding ones' places, still allocating nothing.
TEST(SynthAhead, AnEngineThatRingsOutHandsOverWhatNewNotesNeedAndSoundsAsBefore) {
    const bool counted = korvane_test::counts_locks();
    using stream::synth::SynthEngine;
    for (const bool engine_first : {false, true}) {
        std::optional<SynthEngine> told(SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt));
        auto kept = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
        told->start_ahead();
        kept.start_ahead();
        std::vector<float> lt(1024), rt(1024), lk(1024), rk(1024);
        std::size_t differing = 0;
        const auto block = [&](const auto& events) {
            events(*told);
            events(kept);
            told->run(lt, rt, 1024, false);
            kept.run(lk, rk, 1024, false);
            if (lt != lk || rt != rk) ++differing;
        };
        // A second and a half of five-note chords under the pedal, each announced a block ahead.
        for (int b = 0; b < 72; ++b)
            block([&](SynthEngine& e) {
                if (b == 0) e.event(0, midi::EventKind::sustain(127));
                const auto bass = static_cast<std::uint8_t>(28 + b / 12 * 5 % 24);
                for (const int above : {0, 19, 28, 36, 43}) {
                    const auto key = static_cast<std::uint8_t>(bass + above);
                    if (b % 12 == 0) e.prefetch(key, 90);
                    if (b % 12 == 1) e.event(0, midi::EventKind::note_on(key, 90));
                    if (b % 12 == 9) e.event(0, midi::EventKind::note_off(key));
                }
            });
        const long before_kb = korvane_test::status_field("VmRSS");
        std::unique_ptr<korvane_core::stream::Unneeded> handed;
        // Started here: starting a thread allocates.
        std::atomic<bool> go{false};
        std::thread freeing([&] {
            while (!go.load()) std::this_thread::yield();
            if (!engine_first) handed.reset();
        });
        {
            const korvane_test::CountAllocations count;
            told->ring_out();
            handed = told->unneeded();
            ASSERT_NE(handed, nullptr);
            EXPECT_EQ(told->unneeded(), nullptr) << "handed over twice";
            EXPECT_EQ(told->ahead(), nullptr);
            for (int b = 0; b < 120; ++b) {
                if (b == 1) go.store(true);
                block([&](SynthEngine& e) {
                    // A strike that comes all the same, then the pedal comes up.
                    if (b == 10) e.event(0, midi::EventKind::note_on(64, 70));
                    if (b == 20) e.event(0, midi::EventKind::note_off(64));
                    if (b == 47) e.event(0, midi::EventKind::sustain(0));
                });
            }
            for (std::uint8_t key = 30; key < 70; ++key) told->event(0, midi::EventKind::note_on(key, 100));
            told->run(lt, rt, 1024, false);
            if (counted) {
                EXPECT_EQ(count.tally(), korvane_test::Tally{});
            }
        }
        EXPECT_EQ(differing, 0u) << "blocks that differ from the engine that was not told";
        freeing.join();
        if (engine_first) {
            told.reset();
            handed.reset();
            continue;
        }
        // Gone once the holder is: the free voices' lists and streams, the voice lists' ends, the
        // look-ahead's lists and the bank's reserve, some 20 MB here; the rooms that workers give
        // back as the engine rings out without handing anything over come to some 14 MB.
        constexpr long LESS_KB = 17 * 1024;
        if (counted) {
            EXPECT_GE(before_kb - korvane_test::status_field("VmRSS"), LESS_KB) << "kB less resident";
        }
    }
}

}  // namespace
