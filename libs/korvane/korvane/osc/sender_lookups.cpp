#include "korvane/osc/sender_lookups.hpp"

#include <algorithm>

#include "platform/thread.hpp"

namespace korvane::osc {

const Address& Pending::from() const noexcept {
    return std::visit([](const auto& r) -> const Address& { return r.reply_to; }, request);
}

std::size_t held_bytes(const Pending& pending) noexcept {
    return std::visit(
        [](const auto& r) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, PictureAsk>)
                return sizeof(Pending) + r.path.size();
            else
                return sizeof(Pending) + held_bytes(r);
        },
        pending.request);
}

SenderLookups::SenderLookups(platform::udp::Senders senders, std::unique_ptr<platform::udp::Closings> closings,
                             const SenderLookup& settings, Serve serve)
    : senders_(senders),
      closings_(std::move(closings)),
      in_time_(settings.in_time ? *settings.in_time : bound(closings_ != nullptr)),
      hold_(settings.hold),
      serve_(std::move(serve)),
      thread_([this] { run(); }) {}

SenderLookups::~SenderLookups() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool SenderLookups::offer(Pending&& pending) {
    const std::size_t bytes = held_bytes(pending);
    {
        std::lock_guard guard(lock_);
        Queue& queue = known(pending.from()) ? known_ : others_;
        if (!queue.waiting.empty() && (queue.waiting.size() >= MOST || queue.bytes + bytes > MOST_BYTES))
            return false;
        queue.waiting.push_back(std::move(pending));
        queue.bytes += bytes;
    }
    wake_.notify_one();
    return true;
}

bool SenderLookups::idle() const {
    std::lock_guard guard(lock_);
    return !busy_ && known_.waiting.empty() && others_.waiting.empty();
}

bool SenderLookups::known(const Address& from) const {
    return std::find(own_.begin(), own_.end(), from) != own_.end();
}

void SenderLookups::remember(const Address& from, bool own) {
    const auto at = std::find(own_.begin(), own_.end(), from);
    if (at != own_.end()) own_.erase(at);
    if (!own) return;
    if (own_.size() >= KNOWN) own_.erase(own_.begin());
    own_.push_back(from);
}

SenderCheck SenderLookups::verdict(const Pending& pending) {
    if (last_ && last_->first == pending.datagram) return last_->second;
    const auto late = [&] { return std::chrono::steady_clock::now() - pending.arrived > in_time_; };
    SenderCheck check;
    // A request that waited past the bound is not looked up at all: the answer would come too
    // late to count, and a flood that keeps the queue full is turned away at the cost of a clock
    // reading a request.
    if (late()) {
        check = {SenderCheck::Kind::unknown, "its socket could not be looked up in time"};
    } else {
        if (hold_) hold_();
        check = check_sender(senders_, pending.from());
        if (check.kind == SenderCheck::Kind::own && closings_) check = since_it_came(pending);
        if (check.kind == SenderCheck::Kind::own && late())
            check = {SenderCheck::Kind::unknown, "its socket could not be looked up in time"};
    }
    last_.emplace(pending.datagram, check);
    return check;
}

// The user's socket holds the port now, and no one else could have bound beside it since it
// did; but until it did, another program's socket may have held the port, sent the datagram and
// closed. Any socket on the port destroyed since the datagram came makes the user's socket no
// witness.
SenderCheck SenderLookups::since_it_came(const Pending& pending) {
    using Since = platform::udp::Closings::Since;
    switch (closings_->since(pending.from().port(), pending.came, pending.arrived + in_time_)) {
        case Since::none: return {SenderCheck::Kind::own, {}};
        case Since::closed: return {SenderCheck::Kind::replaced, {}};
        case Since::lost: return {SenderCheck::Kind::unknown, "the system lost its notices of closed sockets"};
        case Since::late: break;
    }
    return {SenderCheck::Kind::unknown, "its socket could not be looked up in time"};
}

void SenderLookups::run() {
    platform::thread::set_name("OSC senders");
    for (;;) {
        Pending pending;
        {
            std::unique_lock guard(lock_);
            busy_ = false;
            wake_.wait(guard, [&] { return stop_ || !known_.waiting.empty() || !others_.waiting.empty(); });
            if (stop_) return;
            Queue& queue = known_.waiting.empty() ? others_ : known_;
            pending = std::move(queue.waiting.front());
            queue.waiting.pop_front();
            queue.bytes -= held_bytes(pending);
            busy_ = true;
        }
        const SenderCheck check = verdict(pending);
        {
            std::lock_guard guard(lock_);
            if (check.kind != SenderCheck::Kind::unknown) remember(pending.from(), check.kind == SenderCheck::Kind::own);
        }
        serve_(std::move(pending), check);
    }
}

}  // namespace korvane::osc
