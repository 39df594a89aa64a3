#include "piano_engine/stream/synth/ahead.hpp"

#include "piano_engine/stream/synth/engine.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

#include "korvane_base/futex.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr std::uint8_t LOWEST_KEY = 21, HIGHEST_KEY = 108;

// A spinning wait's step: lets the core's other thread run and saves power.
void pause() noexcept { __builtin_ia32_pause(); }

// One worker: describes each request it receives, exactly as the strike with that ticket would,
// until either channel closes.
void work(Ahead::Requests& requests, korvane_base::ClosingChannel<Ahead::Result>& results,
          Ahead::Spent& spent, const model::Model& m, const model::NoteLimits& limits, std::uint64_t seed) {
    for (;;) {
        spent.drop();
        const auto r = requests.receive();
        if (!r) return;
        Ahead::Result done{r->ticket, m.note_touched(r->note, r->velocity, r->soft, limits, note_seed(seed, r->ticket),
                                                     std::nullopt, 1)};
        if (!results.send(std::move(done))) return;
    }
}

}  // namespace

bool Ahead::Requests::send(const Request& r) noexcept {
    if (closed()) return false;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % ring_.size();
    if (next == head_.load(std::memory_order_acquire)) return false;
    ring_[tail] = r;
    tail_.store(next, std::memory_order_release);
    news_.fetch_add(1);
    korvane_base::futex_wake(news_, 1);
    return true;
}

std::optional<Ahead::Request> Ahead::Requests::receive() noexcept {
    std::lock_guard lock(takers_);
    for (;;) {
        // Read before looking, so that a send after the look changes it and the wait returns.
        const std::uint32_t seen = news_.load();
        if (closed()) return std::nullopt;
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head != tail_.load(std::memory_order_acquire)) {
            const Request r = ring_[head];
            head_.store((head + 1) % ring_.size(), std::memory_order_release);
            return r;
        }
        korvane_base::futex_wait(news_, seen);
    }
}

void Ahead::Requests::close() noexcept {
    closed_.store(true);
    news_.fetch_add(1);
    korvane_base::futex_wake(news_, INT_MAX);
}

bool Ahead::Spent::push(model::NoteSpec& spec) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % ring_.size();
    if (next == head_.load(std::memory_order_acquire)) return false;
    // The slot was left empty by the dropping worker: the move only hands the lists over.
    ring_[tail] = std::move(spec);
    tail_.store(next, std::memory_order_release);
    return true;
}

void Ahead::Spent::drop() noexcept {
    std::lock_guard lock(droppers_);
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    for (; head != tail; head = (head + 1) % ring_.size()) {
        ring_[head] = model::NoteSpec{};
        head_.store((head + 1) % ring_.size(), std::memory_order_release);
    }
}

std::size_t Ahead::Spent::waiting() const noexcept {
    const std::size_t size = ring_.size();
    return (tail_.load(std::memory_order_acquire) + size - head_.load(std::memory_order_acquire)) % size;
}

std::size_t Ahead::spent() const noexcept { return spent_->waiting(); }

Ahead::Ahead()
    : requests_(std::make_shared<Requests>()),
      results_(std::make_shared<korvane_base::ClosingChannel<Result>>(MOST_ANNOUNCED)),
      spent_(std::make_shared<Spent>()) {
    workers_.reserve(WORKERS);
    ready_.reserve(MOST_ANNOUNCED + 1);
}

std::thread Ahead::spawn_thread(std::function<void()> body) { return std::thread(std::move(body)); }

std::unique_ptr<Ahead> Ahead::start(std::shared_ptr<const model::Model> model, const model::NoteLimits& limits,
                                    std::uint64_t seed, const Spawn& spawn) {
    std::unique_ptr<Ahead> a(new Ahead());
    // Each worker holds the channels and the model itself, never the look-ahead or its engine,
    // so both may move while the workers run.
    try {
        for (std::size_t i = 0; i < WORKERS; ++i)
            a->workers_.push_back(spawn([requests = a->requests_, results = a->results_, spent = a->spent_, model, limits, seed] {
                work(*requests, *results, *spent, *model, limits, seed);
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

Ahead::~Ahead() {
    requests_->close();
    results_->close();
    for (std::thread& t : workers_) t.join();
}

void Ahead::announce(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft) {
    if (note < LOWEST_KEY || note > HIGHEST_KEY) return;
    if (count_ >= MOST_ANNOUNCED) return;
    std::uint64_t ticket = strikes;
    if (count_ != 0) ticket = std::max(ticket, announced(count_ - 1).ticket + 1);
    if (!requests_->send(Request{note, velocity, soft, ticket})) return;
    queue_[(head_ + count_) % MOST_ANNOUNCED] = Announcement{soft ? std::uint8_t{1} : std::uint8_t{0}, note, velocity, ticket};
    ++count_;
}

void Ahead::keep(Result result) {
    const auto at = std::lower_bound(ready_.begin(), ready_.end(), result.ticket,
                                     [](const Result& r, std::uint64_t t) { return r.ticket < t; });
    if (at != ready_.end() && at->ticket == result.ticket) *at = std::move(result);
    else ready_.insert(at, std::move(result));
}

bool Ahead::ready(std::uint64_t ticket) const noexcept {
    return std::any_of(ready_.begin(), ready_.end(), [ticket](const Result& r) { return r.ticket == ticket; });
}

void Ahead::drop_front() noexcept {
    head_ = (head_ + 1) % MOST_ANNOUNCED;
    --count_;
}

void Ahead::collect(std::uint64_t strikes) noexcept {
    while (auto r = results_->try_receive()) {
        if (r->ticket >= strikes) keep(std::move(*r));
        else hand_back(r->spec);
    }
}

void Ahead::hand_back(model::NoteSpec& spec) noexcept {
    // A full ring (the workers far behind) leaves the rendering thread to drop it itself.
    if (!spent_->push(spec)) spec = model::NoteSpec{};
}

void Ahead::hand_back(std::uint64_t strikes) noexcept {
    const auto stale = std::find_if(ready_.begin(), ready_.end(), [strikes](const Result& r) { return r.ticket > strikes; });
    for (auto it = ready_.begin(); it != stale; ++it) hand_back(it->spec);
    ready_.erase(ready_.begin(), stale);
}

bool Ahead::settle(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft) {
    while (count_ != 0 && announced(0).ticket < strikes) drop_front();
    const Announcement wanted{soft ? std::uint8_t{1} : std::uint8_t{0}, note, velocity, strikes};
    if (count_ == 0 || !(announced(0) == wanted)) {
        // Without a match the waiting results are still filed, so that descriptions of
        // announcements that never come true cannot pile up in the channel.
        collect(strikes);
        return false;
    }
    drop_front();
    const auto found = [&] { return !ready_.empty() && ready_.front().ticket == strikes; };
    // The description is polled for until the deadline, without sleeping: a sleep would be a
    // wait on a lock that the workers wake. Past the deadline (or once closed) the ready list is
    // asked one last time.
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    for (;;) {
        collect(strikes);
        if (found()) return true;
        if (results_->closed() || std::chrono::steady_clock::now() >= deadline) break;
        pause();
    }
    collect(strikes);
    return found();
}

std::optional<model::NoteSpec> Ahead::take(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft) {
    std::optional<model::NoteSpec> found;
    if (settle(strikes, note, velocity, soft)) found = std::move(ready_.front().spec);
    hand_back(strikes);
    return found;
}

bool Ahead::take(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft, model::NoteScratch& scratch,
                 model::NoteSpec& out) {
    const bool found = settle(strikes, note, velocity, soft);
    if (found) scratch.adopt(out, ready_.front().spec);
    hand_back(strikes);
    return found;
}

void SynthEngine::start_ahead() {
    if (model_->pluck || ahead_) return;
    ahead_ = Ahead::start(model_, limits_, seed_);
}

void SynthEngine::prefetch(std::uint8_t note, std::uint8_t velocity) {
    // Plucked strikes choose their string only when they come.
    if (model_->pluck) return;
    if (!ahead_) ahead_ = Ahead::start(model_, limits_, seed_);
    ahead_->announce(strikes_, note, velocity, soft_down_ != 0);
}

}  // namespace piano_engine::stream::synth
