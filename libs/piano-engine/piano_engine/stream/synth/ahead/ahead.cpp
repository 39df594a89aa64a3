#include "piano_engine/stream/synth/ahead/ahead.hpp"

#include "piano_engine/stream/synth/engine.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

#include "korvane_base/futex.hpp"
#include "korvane_base/heap_trim.hpp"
#include "korvane_base/reserve_touched.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr std::uint8_t LOWEST_KEY = 21, HIGHEST_KEY = 108;

// A spinning wait's step: lets the core's other thread run and saves power.
void pause() noexcept { __builtin_ia32_pause(); }

// One worker: prepares each request it receives, exactly as the strike with that ticket on that
// string would, until either channel closes. It prepares into lists a voice can take over, those
// strikes handed back where there are any: the description's residual is rendered into the
// scratch's list and lent from there (see model::Model::note_into), and the scratch takes the
// next preparation's list in its place, so nothing is copied.
void work(Ahead::Requests& requests, korvane_base::ClosingChannel<Ahead::Result>& results, Ahead::Spent& spent,
          const StrikeInputs& in, VoiceRooms* rooms) {
    std::optional<PrepareScratch> scratch(std::in_place, in, false);
    for (;;) {
        const auto r = requests.receive(rooms, &spent, scratch.has_value());
        if (!r && requests.closed()) return;
        // An engine that rings out strikes nothing more: the worker's own lists go, and what was
        // asked before is not prepared.
        if (!r) {
            scratch.reset();
            korvane_base::trim_heap();
            continue;
        }
        if (spent.abandoned()) continue;
        Ahead::Result result{r->ticket, r->choice, spent.reuse()};
        // With no lists handed back (the first strikes, or more at once than ever before), the
        // preparation gets lists of its own, made now: a few allocations beside the pages its
        // room needs mapped in any case (a worker may meet fresh pages; the rendering thread,
        // which takes over the oscillators and gives back its voice's own, must not). Made
        // ahead of need, the lists of preparations that never came held a page or two each in
        // memory all the same, the allocator's own words among them.
        if (result.voice.partials.capacity() == 0) {
            reserve_unmapped(result.voice, in);
            map_for_hand_over(result.voice, in, r->note - LOWEST_KEY);
        }
        // The residual's stream and its first samples need their room before the preparation.
        keep_room_for_hand_over(result.voice, in);
        prepare_voice(in, *scratch, result.voice, r->note - LOWEST_KEY, r->note, r->velocity, r->soft,
                      note_seed(in.seed, r->ticket), r->choice, 1, std::nullopt);
        keep_room_for_hand_over(result.voice, in);
        // A voice that takes the lists over counts them mapped as far as its key's notes fill
        // them: lists it gave back for this preparation may have come mapped only as far as their
        // last note, or farther than this key needs.
        map_for_hand_over(result.voice, in, r->note - LOWEST_KEY);
        // Made while the engine was told to ring out: no one will take it.
        if (spent.abandoned()) continue;
        if (!results.send(std::move(result))) return;
    }
}

}  // namespace

Ahead::Requests::Ring::Ring() noexcept {
    for (std::size_t i = 0; i < ROOM; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

bool Ahead::Requests::Ring::push(const Request& r) noexcept {
    Slot& slot = slots_[sent_ % ROOM];
    // A taker still copying the request that was here last leaves the ring full for now.
    if (slot.sequence.load(std::memory_order_acquire) != sent_) return false;
    slot.request = r;
    slot.ticket.store(r.ticket, std::memory_order_relaxed);
    slot.sequence.store(sent_ + 1, std::memory_order_release);
    ++sent_;
    return true;
}

std::optional<Ahead::Request> Ahead::Requests::Ring::pop(std::uint64_t below) noexcept {
    std::size_t at = taken_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[at % ROOM];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence < at + 1) return std::nullopt;  // nothing sent there yet: empty
        if (sequence > at + 1) {
            at = taken_.load(std::memory_order_relaxed);  // another taker was first
            continue;
        }
        // A ticket read here may already be a later request's; the exchange then fails.
        if (slot.ticket.load(std::memory_order_relaxed) >= below) return std::nullopt;
        if (taken_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
            const Request r = slot.request;
            slot.sequence.store(at + ROOM, std::memory_order_release);
            return r;
        }
    }
}

bool Ahead::Requests::send(const Request& r, bool spare) noexcept {
    if (closed()) return false;
    if (!rings_[spare ? 1 : 0].push(r)) return false;
    news_.fetch_add(1);
    korvane_base::futex_wake(news_, 1);
    return true;
}

std::optional<Ahead::Request> Ahead::Requests::receive(VoiceRooms* rooms, Spent* spent, bool until_abandoned) noexcept {
    for (;;) {
        // Read before looking, so that a send after the look changes it and the wait returns.
        const std::uint32_t seen = news_.load();
        if (closed()) return std::nullopt;
        // Before the preparation: the strikes that come with it may need the rooms. Rooms the
        // rendering thread has fenced off go back first: it waits for none of this.
        if (rooms) {
            rooms->release_asked();
            rooms->map_ahead();
        }
        if (spent && spent->abandoned()) {
            spent->drop_abandoned();
            if (until_abandoned) return std::nullopt;
        }
        for (Ring& ring : rings_)
            if (auto r = ring.pop(UINT64_MAX)) return r;
        korvane_base::futex_wait(news_, seen);
    }
}

void Ahead::Requests::nudge() noexcept {
    news_.fetch_add(1);
    korvane_base::futex_wake(news_, 1);
}

std::optional<Ahead::Request> Ahead::Requests::take_before(std::uint64_t below) noexcept {
    if (closed()) return std::nullopt;
    return rings_[0].pop(below);
}

void Ahead::Requests::close() noexcept {
    closed_.store(true);
    news_.fetch_add(1);
    korvane_base::futex_wake(news_, INT_MAX);
}

bool Ahead::Spent::push(PreparedVoice& voice) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % ring_.size();
    if (next == head_.load(std::memory_order_acquire)) return false;
    // The slot was left empty by the worker that took it last: the moves only hand the lists over.
    Lists& slot = ring_[tail];
    slot.partials = std::move(voice.spec.partials);
    slot.strands = std::move(voice.spec.strands);
    slot.residual_left = std::move(voice.spec.residual_left);
    slot.residual_right = std::move(voice.spec.residual_right);
    slot.oscillators = std::move(voice.partials);
    slot.drives = std::move(voice.drives);
    slot.residual = std::move(voice.residual);
    slot.first_left = std::move(voice.first_left);
    slot.first_right = std::move(voice.first_right);
    tail_.store(next, std::memory_order_release);
    return true;
}

PreparedVoice Ahead::Spent::reuse() noexcept {
    std::lock_guard lock(takers_);
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t size = ring_.size();
    PreparedVoice out;
    for (std::size_t waiting = (tail + size - head) % size; waiting != 0; --waiting) {
        // Moved out, the slot is left empty for the render thread's next hand-over; the lists
        // of one dropped before go here.
        Lists& slot = ring_[head];
        out.spec.partials = std::move(slot.partials);
        out.spec.strands = std::move(slot.strands);
        out.spec.residual_left = std::move(slot.residual_left);
        out.spec.residual_right = std::move(slot.residual_right);
        out.partials = std::move(slot.oscillators);
        out.drives = std::move(slot.drives);
        out.residual = std::move(slot.residual);
        out.first_left = std::move(slot.first_left);
        out.first_right = std::move(slot.first_right);
        head = (head + 1) % size;
        head_.store(head, std::memory_order_release);
        if (waiting <= KEPT + 1) break;
    }
    return out;
}

void Ahead::Spent::abandon(std::vector<PreparedVoice>& lists, std::unique_ptr<PrepareScratch>& scratch) noexcept {
    // The workers look at what is handed over here only once they see the flag.
    if (abandoned_.load(std::memory_order_relaxed)) return;
    abandoned_lists_.swap(lists);
    abandoned_scratch_ = std::move(scratch);
    abandoned_.store(true, std::memory_order_release);
}

void Ahead::Spent::drop_abandoned() noexcept {
    bool dropped = false;
    {
        std::vector<PreparedVoice> lists;
        std::unique_ptr<PrepareScratch> scratch;
        std::vector<Lists> waiting;
        {
            std::lock_guard lock(takers_);
            lists.swap(abandoned_lists_);
            scratch = std::move(abandoned_scratch_);
            std::size_t head = head_.load(std::memory_order_relaxed);
            const std::size_t tail = tail_.load(std::memory_order_acquire);
            if (head != tail) waiting.reserve((tail + ring_.size() - head) % ring_.size());
            for (; head != tail; head = (head + 1) % ring_.size()) waiting.push_back(std::move(ring_[head]));
            head_.store(head, std::memory_order_release);
        }
        dropped = !lists.empty() || scratch || !waiting.empty();
    }
    if (dropped) korvane_base::trim_heap();
}

void Ahead::ring_out() noexcept {
    if (spent_->abandoned()) return;
    count_ = 0;
    head_ = 0;
    // What was prepared, and what comes in now, goes back for the workers to drop.
    hand_back(UINT64_MAX);
    (void)collect(UINT64_MAX);
    spent_->abandon(help_, help_scratch_);
    requests_->nudge();
}

Ahead::Ahead(std::size_t choices)
    : requests_(std::make_shared<Requests>()),
      results_(std::make_shared<korvane_base::ClosingChannel<Result>>(MOST_ANNOUNCED * choices)),
      spent_(std::make_shared<Spent>()) {
    workers_.reserve(WORKERS);
    // Mapped now: a chord's preparations are filed here on the render thread.
    korvane_base::reserve_touched(ready_, (MOST_ANNOUNCED + 1) * choices);
}

std::thread Ahead::spawn_thread(std::function<void()> body) { return std::thread(std::move(body)); }

std::unique_ptr<Ahead> Ahead::start(std::shared_ptr<const StrikeInputs> inputs, const Spawn& spawn) {
    return start(std::move(inputs), nullptr, spawn);
}

std::unique_ptr<Ahead> Ahead::start(std::shared_ptr<const StrikeInputs> inputs, std::shared_ptr<VoiceRooms> rooms,
                                    const Spawn& spawn) {
    std::unique_ptr<Ahead> a(new Ahead(inputs->model && inputs->model->pluck ? MOST_CHOICES : 1));
    // The render thread's lists, every page written here, and its scratch, whose residual lists
    // go to the first of them: from then on they are always lent to one.
    a->inputs_ = inputs;
    a->rooms_ = rooms;
    a->help_scratch_ = std::make_unique<PrepareScratch>(*inputs, true);
    a->help_.reserve(HELPERS);
    for (std::size_t i = 0; i < HELPERS; ++i) {
        PreparedVoice& v = a->help_.emplace_back();
        if (i == 0) {
            v.spec.residual_left = std::move(a->help_scratch_->note.residual_left);
            v.spec.residual_right = std::move(a->help_scratch_->note.residual_right);
        }
        reserve_for_hand_over(v, *inputs);
    }
    // Each worker holds the channels and the inputs itself, never the look-ahead or its engine,
    // so both may move while the workers run.
    try {
        for (std::size_t i = 0; i < WORKERS; ++i)
            a->workers_.push_back(spawn([requests = a->requests_, results = a->results_, spent = a->spent_, inputs, rooms] {
                work(*requests, *results, *spent, *inputs, rooms.get());
            }));
    } catch (const std::system_error&) {
        // A look-ahead short of workers is no look-ahead: the ones started end at the close.
        a->requests_->close();
        a->results_->close();
        for (std::thread& t : a->workers_) t.join();
        a->workers_.clear();
    }
    return a;
}

Ahead::~Ahead() { stop(); }

void Ahead::stop() noexcept {
    const std::lock_guard lock(stopping_);
    if (workers_.empty()) return;
    requests_->close();
    results_->close();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    // What the render thread fenced off before it let go of the look-ahead, and no worker woke
    // for, goes back here: its owner is still alive, and no worker touches it any more.
    if (rooms_) rooms_->release_asked();
}

void Ahead::announce(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft, std::span<const Choice> choices) {
    if (note < LOWEST_KEY || note > HIGHEST_KEY || spent_->abandoned()) return;
    if (count_ >= MOST_ANNOUNCED) return;
    std::uint64_t ticket = strikes;
    if (count_ != 0) ticket = std::max(ticket, announced(count_ - 1).ticket + 1);
    Announcement a{soft ? std::uint8_t{1} : std::uint8_t{0}, note, velocity, ticket};
    if (choices.empty()) {
        if (!requests_->send(Request{note, velocity, soft, ticket, std::nullopt})) return;
    } else {
        for (const Choice& c : choices.first(std::min(choices.size(), MOST_CHOICES))) {
            if (!requests_->send(Request{note, velocity, soft, ticket, c}, a.count != 0)) break;
            a.choices[a.count++] = c;
        }
        if (a.count == 0) return;
    }
    queue_[(head_ + count_) % MOST_ANNOUNCED] = a;
    ++count_;
}

Ahead::Result* Ahead::find(std::uint64_t ticket, std::optional<Choice> choice) noexcept {
    const auto it = std::find_if(ready_.begin() + static_cast<std::ptrdiff_t>(ready_from_), ready_.end(),
                                 [&](const Result& r) { return r.ticket == ticket && r.choice == choice; });
    return it == ready_.end() ? nullptr : &*it;
}

void Ahead::keep(Result result) {
    if (Result* same = find(result.ticket, result.choice)) {
        hand_back(*same);
        *same = std::move(result);
        return;
    }
    // The room of the preparations already handed back is taken again only when the list is
    // full: moving the rest down at every strike would move a chord's preparations once per key.
    if (ready_.size() == ready_.capacity() && ready_from_ != 0) {
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(ready_from_));
        ready_from_ = 0;
    }
    const auto at = std::upper_bound(ready_.begin() + static_cast<std::ptrdiff_t>(ready_from_), ready_.end(), result.ticket,
                                     [](std::uint64_t t, const Result& r) { return t < r.ticket; });
    ready_.insert(at, std::move(result));
}

bool Ahead::ready(std::uint64_t ticket, std::optional<Choice> choice) const noexcept {
    return std::any_of(ready_.begin() + static_cast<std::ptrdiff_t>(ready_from_), ready_.end(), [&](const Result& r) {
        return r.ticket == ticket && (!choice || r.choice == choice);
    });
}

void Ahead::drop_front() noexcept {
    head_ = (head_ + 1) % MOST_ANNOUNCED;
    --count_;
}

std::size_t Ahead::collect(std::uint64_t strikes) noexcept {
    std::size_t n = 0;
    while (auto r = results_->try_receive()) {
        if (r->ticket >= strikes && r->ticket < horizon_) ++n;
        if (r->ticket >= strikes) keep(std::move(*r));
        else hand_back(*r);
    }
    return n;
}

void Ahead::hand_back(Result& result) noexcept {
    PreparedVoice& voice = result.voice;
    // The render thread's own lists come back to it while they keep their room (a voice that
    // took them over gave its own in their place); others go to the workers, who restore it.
    const std::size_t residual = inputs_->most_residual;
    const bool lists = residual_lists(*inputs_);
    const auto roomy = [residual, lists](const std::optional<std::vector<float>>& list) {
        return !lists || (list && list->capacity() >= residual);
    };
    // A voice's own may be mapped only as far as its notes filled it (VoiceRooms): the workers
    // map the rest of such a list, the rendering thread must not meet it.
    if (result.own && help_.size() < HELPERS && voice.partials.capacity() >= inputs_->most_partials &&
        voice.mapped >= voice.partials.capacity() &&
        voice.residual && voice.first_left.capacity() >= RESIDUAL_AHEAD && voice.first_right.capacity() >= RESIDUAL_AHEAD &&
        roomy(voice.spec.residual_left) && roomy(voice.spec.residual_right)) {
        help_.push_back(std::move(voice));
        return;
    }
    // A full ring (the workers far behind) leaves the rendering thread to drop it itself.
    if (!spent_->push(voice)) voice = PreparedVoice{};
}

void Ahead::hand_back(std::uint64_t strikes) noexcept {
    const auto from = ready_.begin() + static_cast<std::ptrdiff_t>(ready_from_);
    const auto stale = std::find_if(from, ready_.end(), [strikes](const Result& r) { return r.ticket > strikes; });
    for (auto it = from; it != stale; ++it) hand_back(*it);
    ready_from_ = static_cast<std::size_t>(stale - ready_.begin());
    if (ready_from_ == ready_.size()) {
        ready_.clear();
        ready_from_ = 0;
    }
}

bool Ahead::help(std::uint64_t strikes) noexcept {
    if (help_.empty() || !help_scratch_) return false;
    Request r;
    // Requests of strikes already past are dropped on the way: none would take them over.
    for (;;) {
        const std::optional<Request> next = requests_->take_before(horizon_);
        if (!next) return false;
        if (next->ticket >= strikes) {
            r = *next;
            break;
        }
    }
    Result result{r.ticket, r.choice, std::move(help_.back()), true};
    help_.pop_back();
    PrepareScratch& s = *help_scratch_;
    prepare_voice(*inputs_, s, result.voice, r.note - LOWEST_KEY, r.note, r.velocity, r.soft, note_seed(inputs_->seed, r.ticket), r.choice,
                  1, std::nullopt);
    // A note without a residual on a side leaves the scratch the list it took from the
    // preparation: it goes back there, empty (a voice plays an empty residual as none), so that
    // the scratch holds no list of its own when the next preparation brings one.
    for (auto [mine, made] : {std::pair{&s.note.residual_left, &result.voice.spec.residual_left},
                              std::pair{&s.note.residual_right, &result.voice.spec.residual_right}}) {
        if (mine->capacity() == 0) continue;
        if (!*made) made->emplace();
        if ((*made)->capacity() == 0) {
            (*made)->swap(*mine);
            (*made)->clear();
        }
    }
    keep(std::move(result));
    return true;
}

bool Ahead::settle(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft, std::optional<Choice> choice,
                   bool usable) {
    while (count_ != 0 && announced(0).ticket < strikes) drop_front();
    const Announcement& front = announced(0);
    const bool match = count_ != 0 && front.ticket == strikes && front.note == note && front.velocity == velocity &&
                       front.soft == (soft ? 1 : 0);
    // A plucked strike waits only for the string it chose, and only when that string was asked for.
    const bool asked = front.count == 0 ? !choice : choice && std::find(front.choices.begin(), front.choices.begin() +
                                                                            static_cast<std::ptrdiff_t>(front.count),
                                                                        *choice) != front.choices.begin() + static_cast<std::ptrdiff_t>(front.count);
    if (match) drop_front();
    if (!match || !asked || !usable) {
        // Without a match the waiting results are still filed, so that preparations of
        // announcements that never come true cannot pile up in the channel.
        collect(strikes);
        return false;
    }
    collect(strikes);
    bool found = find(strikes, choice) != nullptr;
    // While the preparation is not ready, the render thread prepares the next request of this
    // piece that no worker has begun (this strike's own, when none has), so that a chord inside
    // the call that sounds it is made on every thread at once. With none left to take, a worker
    // is making this one: it is polled for, without sleeping (a sleep would be a wait on a lock
    // that the workers wake), as long as the workers keep delivering this piece's strikes and
    // then for at most PATIENCE, so the wait stays within the piece's own work. Waiting beats
    // making it again here while the workers keep up, as they are already into it; once a wait
    // has run out with nothing delivered they have fallen behind, and the piece's later strikes
    // make theirs without waiting. The clock is read only here.
    auto since = std::chrono::steady_clock::time_point{};
    while (!found && !results_->closed()) {
        if (help(strikes)) {
            since = {};
        } else {
            const auto now = std::chrono::steady_clock::now();
            if (since == decltype(since){}) since = now;
            if (now - since >= patience_) break;
            pause();
        }
        if (collect(strikes) != 0) since = {};
        found = find(strikes, choice) != nullptr;
    }
    if (!found) patience_ = std::chrono::nanoseconds::zero();
    return found;
}

bool Ahead::coming(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft) noexcept {
    (void)collect(strikes);
    for (std::size_t i = 0; i < count_; ++i) {
        const Announcement& a = announced(i);
        if (a.ticket < strikes) continue;
        const bool match = a.ticket == strikes && a.note == note && a.velocity == velocity && a.soft == (soft ? 1 : 0);
        return match && !ready(strikes);
    }
    return false;
}

PreparedVoice* Ahead::take(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft,
                           std::optional<Choice> choice, bool usable) {
    const bool found = settle(strikes, note, velocity, soft, choice, usable);
    if (strikes > 0) hand_back(strikes - 1);
    if (!found) return nullptr;
    return &find(strikes, choice)->voice;
}

void SynthEngine::start_ahead() {
    if (handed_over_) return;
    // Live, the partials of a chord's voices are rendered side by side: a pedalled chord of the
    // whole keyboard is more than one thread renders in time at a host's smaller buffers.
    if (crew_->helpers() == 0) crew_ = VoiceCrew::start(VoiceCrew::MOST_HELPERS, VOICES, rate_);
    if (ahead_) return;
    // Whoever starts the workers here plays the engine live: the rooms of the voices a chord
    // reaches first are mapped now, on this thread, before any worker has woken.
    map_top_rooms();
    ahead_ = Ahead::start(inputs_, rooms_);
}

}  // namespace piano_engine::stream::synth
