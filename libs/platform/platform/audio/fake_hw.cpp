/*
 * Plays a sound card in memory: a test's thread sets flags and counters in one shared record, and
 * the render thread meets them through the device that open hands out. Once built, the record is
 * read and changed only under its mutex. A wait sleeps on the condition variable, and the calls
 * that change what it waits for notify it. The device holds its own reference to the record, so it
 * can outlive the FakeHw that made it.
 */
#include "platform/audio/fake_hw.hpp"

#include <cerrno>
#include <chrono>

namespace platform::audio {

struct FakeHw::Shared {
    mutable std::mutex lock;
    std::condition_variable changed;
    bool plugged = false;
    std::string name;
    std::map<std::uint32_t, int> codes;
    std::size_t period = 0;
    std::optional<HwError> failure;
    std::size_t ticks = 0;
    // One-shot: the wait that sees it clears it, whereas an unplugged card fails every wait until
    // it is plugged again.
    bool time_out = false;
    bool underrun = false;
    bool running = false;
    std::size_t opens = 0;
    std::size_t periods = 0;
    std::vector<std::byte> written;
};

namespace {

class FakePcm final : public HwPcm {
public:
    FakePcm(std::shared_ptr<FakeHw::Shared> shared, std::size_t period) : shared_(std::move(shared)), period_(period) {}
    ~FakePcm() override {
        std::lock_guard lock(shared_->lock);
        shared_->running = false;
    }
    std::size_t period_frames() const noexcept override { return period_; }
    bool wait(int ms) noexcept override {
        std::unique_lock lock(shared_->lock);
        // The condition is checked before sleeping, so ticks given earlier are used without
        // blocking: after tick(3), three waits return true at once and a fourth runs out its ms.
        const bool woke = shared_->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return shared_->ticks > 0 || shared_->time_out || !shared_->plugged;
        });
        // A requested time-out wins over pending ticks, which stay for later waits.
        if (!woke || shared_->time_out || !shared_->plugged) {
            shared_->time_out = false;
            return false;
        }
        --shared_->ticks;
        return true;
    }
    Write write(std::span<const std::byte> period) noexcept override {
        std::lock_guard lock(shared_->lock);
        if (!shared_->plugged) return Write::Lost;
        auto& kept = shared_->written;
        // Inserting only what fits the reserved capacity keeps the render thread from allocating.
        // A period that does not fit is left out whole, yet is still counted and reported as
        // written.
        if (kept.size() + period.size() <= kept.capacity()) kept.insert(kept.end(), period.begin(), period.end());
        ++shared_->periods;
        if (shared_->underrun) {
            shared_->underrun = false;
            return Write::Underrun;
        }
        return Write::Ok;
    }
    bool start() noexcept override {
        std::lock_guard lock(shared_->lock);
        return shared_->plugged;
    }

private:
    std::shared_ptr<FakeHw::Shared> shared_;
    std::size_t period_;
};

}  // namespace

FakeHw::FakeHw() : shared_(std::make_shared<Shared>()) { shared_->written.reserve(std::size_t{8} << 20); }

std::optional<std::string> FakeHw::default_device() {
    std::lock_guard lock(shared_->lock);
    if (!shared_->plugged) return std::nullopt;
    return std::string("fake");
}

std::string FakeHw::device_name(const std::string& device) {
    std::lock_guard lock(shared_->lock);
    return device == "fake" ? shared_->name : device;
}

std::expected<std::optional<int>, HwError> FakeHw::finest(const std::string&, std::uint32_t rate) {
    std::lock_guard lock(shared_->lock);
    if (!shared_->plugged) return std::unexpected(HwError{ENODEV, "No such device"});
    auto it = shared_->codes.find(rate);
    // A rate without an entry is an ordinary answer of "no format"; only a missing card is an
    // error.
    return it == shared_->codes.end() ? std::optional<int>() : std::optional<int>(it->second);
}

std::expected<std::unique_ptr<HwPcm>, HwError> FakeHw::open(const std::string&, int, std::uint32_t) {
    std::lock_guard lock(shared_->lock);
    if (!shared_->plugged) return std::unexpected(HwError{ENODEV, "No such device"});
    if (shared_->failure) return std::unexpected(*shared_->failure);
    ++shared_->opens;
    shared_->running = true;
    // Ticks given before this opening are discarded, so a test has to tick after it for waits to
    // succeed.
    shared_->ticks = 0;
    return std::make_unique<FakePcm>(shared_, shared_->period);
}

void FakeHw::plug(std::string name, std::map<std::uint32_t, int> codes, std::size_t period) {
    std::lock_guard lock(shared_->lock);
    shared_->plugged = true;
    shared_->name = std::move(name);
    shared_->codes = std::move(codes);
    shared_->period = period;
    shared_->changed.notify_all();
}

void FakeHw::unplug() {
    std::lock_guard lock(shared_->lock);
    shared_->plugged = false;
    // Wakes a wait in progress, so that it fails now and not after its full ms.
    shared_->changed.notify_all();
}

void FakeHw::fail(std::optional<HwError> error) {
    std::lock_guard lock(shared_->lock);
    shared_->failure = std::move(error);
}

void FakeHw::tick(std::size_t periods) {
    std::lock_guard lock(shared_->lock);
    shared_->ticks += periods;
    shared_->changed.notify_all();
}

void FakeHw::time_out() {
    std::lock_guard lock(shared_->lock);
    shared_->time_out = true;
    shared_->changed.notify_all();
}

void FakeHw::underrun_next() {
    std::lock_guard lock(shared_->lock);
    // Used up by the next write to a plugged card, which still keeps and counts its period before
    // reporting Underrun.
    shared_->underrun = true;
}

bool FakeHw::running() const {
    std::lock_guard lock(shared_->lock);
    return shared_->running;
}

std::size_t FakeHw::opens() const {
    std::lock_guard lock(shared_->lock);
    return shared_->opens;
}

std::size_t FakeHw::periods_written() const {
    std::lock_guard lock(shared_->lock);
    return shared_->periods;
}

std::vector<std::byte> FakeHw::written() const {
    std::lock_guard lock(shared_->lock);
    // A copy made under the lock; it runs across openings, since open does not clear the bytes.
    return shared_->written;
}

}  // namespace platform::audio
