#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/model/partial.hpp"
#include "piano_engine/stream/synth/bank/bank_index.hpp"
#include "piano_engine/stream/synth/oscillators/osc.hpp"
#include "piano_engine/sympathetic/string_table.hpp"

// The strings that ring along sympathetically, for the whole instrument: every partial that
// strikes and the sustain pedal hand in becomes, or is merged into, one decaying oscillator keyed
// by its frequency and decay. Each segment the bank turns the pedal and key state into each
// oscillator's rotation, lets the dampers of released keys land as a gain glide, renders
// everything into the two ring buses and drops what has decayed below hearing.
//
// Threads: built by the engine's construction (which allocates the string table and reserves
// every list); afterwards only the engine's rendering thread touches it, without locks. add (and
// make) allocates only when the bank grows past its largest size so far (16384 oscillators are
// reserved); render never allocates. An engine that rings out closes the room past what it may
// still use (close_room), for a worker to give back.
namespace piano_engine::stream::synth {

// How an oscillator's damper behaves.
struct Hold {
    enum class Kind : std::uint8_t {
        Free,   // no damper: always the free rotation
        Pedal,  // follows the sustain pedal's damping amount; never lands
        Key,    // the damper of `key`: off while the key is held or latched, lands when it falls
    };
    Kind kind = Kind::Free;
    std::uint64_t key = 0;  // key index, for Kind::Key

    static constexpr Hold free() noexcept { return {Kind::Free, 0}; }
    static constexpr Hold pedal() noexcept { return {Kind::Pedal, 0}; }
    static constexpr Hold on_key(std::uint64_t k) noexcept { return {Kind::Key, k}; }
    friend bool operator==(const Hold&, const Hold&) = default;
};

// An oscillator's damper landing and its rotation in the current segment.
struct Landing {
    static constexpr std::uint32_t NONE = ~std::uint32_t{0};
    Cx rotation;           // used in the current segment
    float applied = 0;     // damping amount (0..1) already turned into the target gain
    float gain = 1;        // current damper gain
    float target = 1;      // damper gain being approached
    std::uint32_t row = NONE;  // row in this segment's landing gains; NONE when not landing
};

// The engine state a segment of the bank reads.
struct BankPass {
    double damping = 1;  // the sustain pedal's damping amount: 1 up, 0 fully down
    const std::array<std::uint32_t, model::KEYS>& held;
    const std::array<std::uint8_t, model::KEYS>& latched;
    float landing_base = 1;         // gain factor of a full damper landing
    float landing_coefficient = 0;  // one-pole step of the glide, per sample
    bool stereo = false;            // false: ring right is a copy of ring left
};

class Bank {
public:
    struct Element {
        Osc osc;
        Hold hold;
        Landing landing;
    };

    // Energy (gain squared times the state's squared magnitude) below which an oscillator goes:
    // 1e-5 squared as a 64-bit product.
    static constexpr double FLOOR = 1e-5 * 1e-5;
    // Keys with an index above this have no damper.
    static constexpr std::uint64_t TOP_DAMPER = 67;

    // An empty bank over the strings and the per-key damper strengths (clamped to 0..1).
    Bank(sympathetic::StringTable table, const std::array<float, model::KEYS>& damper_strengths);
    // The same over a table the engines of one sound share.
    static Bank sharing(std::shared_ptr<const sympathetic::StringTable> table,
                        const std::array<float, model::KEYS>& damper_strengths);
    // The engine's bank: the string table of the note model and its keys' damper strengths.
    static Bank of(const model::Model& m);
    // The keys' damper strengths the engine's bank has from the note model.
    static std::array<float, model::KEYS> damper_strengths_of(const model::Model& m);

    // One partial ringing along (Partial: frequency, amplitude, decay, damper extra decay,
    // phase), added coherently to the oscillator of the same frequency and decay when there is
    // one: that oscillator keeps its rotations, weights and hold, and a landing in progress is
    // cancelled with the gain reached kept in its state. `applied` is the damping amount the
    // oscillator counts as already landed.
    void add(const model::Partial& p, Hold hold, Weights weights, float applied, double rate);
    // add in its three steps, for callers that work out a new oscillator's parts ahead or add
    // several partials to one oscillator: the position of the oscillator of `key` when there is
    // one; a new one (silent, `osc` with `weights` and `hold`), whose position it returns; and the
    // phasor `start` (amplitude times the cosine and sine of the phase) added at `at`.
    std::optional<std::size_t> find(BankKey key) const noexcept { return index_.find(key); }
    std::size_t make(BankKey key, const Osc& osc, Hold hold, Weights weights);
    void excite(std::size_t at, Cx start, float applied) noexcept;
    // For a caller that knows which keys it will add a little ahead (the bank is far larger than
    // the processor's nearest caches, and each addition lands somewhere else in it): asks for the
    // index slot of `key`; later, with that slot at hand, for the part of its oscillator that
    // excite changes.
    void foresee(BankKey key) const noexcept { index_.foresee(key); }
    void foresee_element(BankKey key) const noexcept;

    // The samples from..to - 1 of the block into the ring buses (added), then the removal of
    // what fell silent. A mono pass copies ring left into ring right over the stretch. At each
    // of `looks` (block positions, ascending; those outside the stretch are ignored) the
    // oscillators are looked at as if the stretch had ended there: a glide within reach of its
    // target rests there, and one fallen silent there sounds no further.
    void render(const BankPass& pass, std::span<float> ring_left, std::span<float> ring_right, std::size_t from,
                std::size_t to, std::span<const std::size_t> looks = {}) noexcept;

    // Room of the bank's lists: where it starts and how long it is.
    struct Room {
        const void* at = nullptr;
        std::size_t bytes = 0;
    };
    // Rendering thread, once the engine only rings out: from now on the bank holds at most the
    // oscillators it has and `margin` more (an addition past them is left out, and nothing grows),
    // and the room of its lists past those, which no write reaches any more, is returned for
    // another thread to give back to the system (the oscillator lists and their landings). The
    // strings of a retired engine only die away, and a pedal pressed again over its last voices
    // adds a few; the reserve was for a new flood of strikes.
    std::array<Room, 4> close_room(std::size_t margin) noexcept;
    // New oscillators the bank still takes: without bound but past close_room's.
    std::size_t room() const noexcept { return most_ - elements_.size(); }

    const sympathetic::StringTable& table() const noexcept { return *table_; }
    const std::array<float, model::KEYS>& damper_strengths() const noexcept { return strengths_; }
    std::span<const Element> elements() const noexcept { return elements_; }
    std::span<const BankKey> keys() const noexcept { return keys_; }
    std::size_t size() const noexcept { return elements_.size(); }
    bool empty() const noexcept { return elements_.empty(); }

private:
    // Both public ways in; the int only keeps a table written as {} from meaning this one too.
    Bank(std::shared_ptr<const sympathetic::StringTable> table, const std::array<float, model::KEYS>& damper_strengths, int);

    // Damper targets, rotations and landing rows for damping amount d over n samples.
    void prepare(const BankPass& pass) noexcept;
    // With AVX2: the landing glides eight at a time, live oscillators two at a time, each up to
    // the look (offsets into the n samples) where it falls silent.
    void render_lanes(const BankPass& pass, std::span<float> left, std::span<float> right, std::size_t n,
                      std::span<const std::size_t> looks) noexcept;
    // The gains over this segment's n samples of landing row `row` (none for Landing::NONE),
    // resting at the looks, its group of eight computed when it is not among the groups kept;
    // the first time a group is computed in a segment, its elements' gains move on to where
    // their glides end.
    std::span<const float> glide_row(std::uint32_t row, float coefficient, std::size_t n,
                                     std::span<const std::size_t> looks) noexcept;
    // Without AVX2: one oscillator and one glide sample at a time, the same samples; with looks
    // the stretch is rendered look by look.
    void render_portable(const BankPass& pass, std::span<float> left, std::span<float> right, std::size_t n) noexcept;
    // Folds a finished glide into the state; returns the gain the removal test uses.
    static float snap(Element& e) noexcept;
    // Removes element i when it fell silent, moving the last one into its place.
    bool remove_silent(std::size_t i, float h) noexcept;
    void remove_at(std::size_t i) noexcept;

    std::shared_ptr<const sympathetic::StringTable> table_;
    // The most oscillators the bank may hold: unbounded until close_room.
    std::size_t most_ = ~std::size_t{0};
    std::vector<BankKey> keys_;
    std::vector<Element> elements_;
    std::array<float, model::KEYS> strengths_{};
    std::vector<float> send_left_, send_right_;
    // The elements landing in this segment, by landing row (kept current when an element moves),
    // and each row's glide from its gain at the segment's start toward its target.
    std::vector<std::uint64_t> landing_list_;
    struct Glide {
        float start = 1;
        float target = 1;
    };
    std::vector<Glide> glides_;
    // The landing gains of a few groups of eight rows at a time, each group's samples made when
    // the render first needs one of its rows. The render takes rows from the front and from the
    // back of the list (a removed element's place goes to the last one), so two groups in use
    // and two more for a pair that straddles groups are enough: however many dampers land at
    // once, the glides need only this room, written when the bank is built.
    static constexpr std::size_t GROUP = 8, GROUPS_KEPT = 4, NO_GROUP = ~std::size_t{0};
    static constexpr std::size_t MOST_SAMPLES = 1024;  // in a segment
    struct KeptGroup {
        std::size_t group = NO_GROUP;
        std::uint64_t used = 0;
    };
    std::array<KeptGroup, GROUPS_KEPT> kept_{};
    std::uint64_t uses_ = 0;
    std::vector<float> group_gains_;
    // Whether each group's elements have had their gains moved on this segment.
    std::vector<std::uint8_t> group_moved_;
    // The looks of the stretch being rendered, counted from its start; kept here so that the
    // render meets no stack page it has not met before.
    std::array<std::size_t, MOST_SAMPLES> looks_inside_{};
    BankIndex index_;
};

}  // namespace piano_engine::stream::synth
