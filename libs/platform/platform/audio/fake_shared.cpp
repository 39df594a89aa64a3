/*
 * Stands in for a sound server with one mutex-guarded record that the test's calls and the open
 * stream share. Opening stores the caller's callbacks in the record, the test then invokes them
 * through period, period_into or stream_error, and destroying the stream clears them. The running
 * flag guards the callbacks: they are called only while it is set.
 */
#include "platform/audio/fake_shared.hpp"

namespace platform::audio {

struct FakeShared::Shared {
    mutable std::mutex lock;
    std::optional<SharedDevice> device;
    std::optional<std::string> config_failure;
    std::optional<std::string> open_failure;
    // The running stream's callbacks; cleared when it is dropped.
    DataCallback data;
    ErrorCallback error;
    std::size_t channels = 0;
    bool running = false;
    std::size_t opens = 0;
    std::size_t asked_frames = 0;
};

namespace {

class FakeStream final : public SharedStream {
public:
    explicit FakeStream(std::shared_ptr<FakeShared::Shared> shared) : shared_(std::move(shared)) {}
    ~FakeStream() override {
        // Taking the lock makes destruction wait for a callback in progress, and none can start
        // afterwards. What the callbacks captured may therefore be freed once the stream is gone.
        std::lock_guard lock(shared_->lock);
        shared_->running = false;
        shared_->data = nullptr;
        shared_->error = nullptr;
    }

private:
    std::shared_ptr<FakeShared::Shared> shared_;
};

}  // namespace

// Defined here because make_shared needs the complete Shared, which the header only declares.
std::shared_ptr<FakeShared::Shared> FakeShared::make() { return std::make_shared<Shared>(); }

std::expected<SharedDevice, std::string> FakeShared::default_device() {
    std::lock_guard lock(shared_->lock);
    // A missing device is reported ahead of a configured failure; open keeps the same order.
    if (!shared_->device) return std::unexpected(std::string("no audio output device"));
    if (shared_->config_failure) return std::unexpected(*shared_->config_failure);
    return *shared_->device;
}

std::expected<std::unique_ptr<SharedStream>, std::string> FakeShared::open(double, std::size_t channels, std::size_t frames,
                                                                          DataCallback data, ErrorCallback error) {
    std::lock_guard lock(shared_->lock);
    if (!shared_->device) return std::unexpected(std::string("the device associated with the stream is no longer available"));
    if (shared_->open_failure) return std::unexpected(*shared_->open_failure);
    shared_->data = std::move(data);
    shared_->error = std::move(error);
    shared_->channels = channels;
    shared_->running = true;
    ++shared_->opens;
    shared_->asked_frames = frames;
    return std::make_unique<FakeStream>(shared_);
}

void FakeShared::plug(SharedDevice device) {
    std::lock_guard lock(shared_->lock);
    shared_->device = std::move(device);
}

void FakeShared::unplug() {
    std::lock_guard lock(shared_->lock);
    shared_->device.reset();
}

void FakeShared::fail_config(std::optional<std::string> text) {
    std::lock_guard lock(shared_->lock);
    shared_->config_failure = std::move(text);
}

void FakeShared::fail_open(std::optional<std::string> text) {
    std::lock_guard lock(shared_->lock);
    shared_->open_failure = std::move(text);
}

std::optional<std::vector<float>> FakeShared::period(std::size_t frames) {
    std::size_t channels = 0;
    {
        // The lock is released before period_into takes it again, as a std::mutex cannot be locked
        // twice by one thread. The stream may be dropped in between, so period_into checks running
        // once more.
        std::lock_guard lock(shared_->lock);
        if (!shared_->running) return std::nullopt;
        channels = shared_->channels;
    }
    // Interleaved samples, silent until the callback fills them: 256 frames of 2 channels make 512
    // floats.
    std::vector<float> buffer(frames * channels, 0.0f);
    if (!period_into(buffer)) return std::nullopt;
    return buffer;
}

bool FakeShared::period_into(std::span<float> buffer) {
    std::lock_guard lock(shared_->lock);
    if (!shared_->running) return false;
    // Runs with the lock held, so the callback must not call back into this object or destroy the
    // stream; either would wait for the same lock. The same holds for the error callback in
    // stream_error.
    shared_->data(buffer, shared_->channels);
    return true;
}

bool FakeShared::stream_error(const std::string& text) {
    std::lock_guard lock(shared_->lock);
    if (!shared_->running) return false;
    shared_->error(text);
    return true;
}

bool FakeShared::running() const {
    std::lock_guard lock(shared_->lock);
    return shared_->running;
}

std::size_t FakeShared::opens() const {
    std::lock_guard lock(shared_->lock);
    return shared_->opens;
}

std::size_t FakeShared::asked_frames() const {
    std::lock_guard lock(shared_->lock);
    return shared_->asked_frames;
}

}  // namespace platform::audio
