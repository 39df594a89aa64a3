/*
 * Keeps the state of a pretend set of MIDI ports in one shared block, which the backend and each
 * port it opens hold together, so a port can still be used or closed after the backend is gone.
 * Injected bytes go straight to the callback stored under the input's name, on the injecting
 * thread. Sent bytes are copied into a log by output name, which outlives the port. Where both
 * mutexes are needed, `deliver` is taken before `lock`; the reverse order could deadlock.
 */
#include "platform/midi/fake_backend.hpp"

#include <algorithm>
#include <map>

namespace platform::midi {

struct FakeBackend::Shared {
    mutable std::mutex lock;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::map<std::string, std::string> failures;
    // Open inputs by name; the callback is called under `deliver`, so closing waits for a
    // delivery under way, as a port library does.
    std::map<std::string, InputCallback> open_inputs;
    std::mutex deliver;
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> sent;
    std::size_t open_outputs = 0;
};

namespace {

class FakeInput final : public Input {
public:
    FakeInput(std::shared_ptr<FakeBackend::Shared> shared, std::string name) : shared_(std::move(shared)), name_(std::move(name)) {}
    ~FakeInput() override {
        // Waits for a running callback, so a callback must not drop an input itself: `deliver` is
        // not recursive and its own thread already holds it.
        std::lock_guard deliver(shared_->deliver);
        std::lock_guard lock(shared_->lock);
        shared_->open_inputs.erase(name_);
    }

private:
    std::shared_ptr<FakeBackend::Shared> shared_;
    std::string name_;
};

class FakeOutput final : public Output {
public:
    FakeOutput(std::shared_ptr<FakeBackend::Shared> shared, std::string name) : shared_(std::move(shared)), name_(std::move(name)) {}
    ~FakeOutput() override {
        std::lock_guard lock(shared_->lock);
        --shared_->open_outputs;
    }
    void send(std::span<const std::uint8_t> bytes) noexcept override {
        const bool sysex = !bytes.empty() && bytes[0] == 0xF0;
        // Same filter as the RtMidi output: four bytes starting with 0x90 are dropped, four
        // starting with 0xF0 are logged.
        if (bytes.empty() || (bytes.size() > 3 && !sysex)) return;
        std::lock_guard lock(shared_->lock);
        shared_->sent[name_].emplace_back(bytes.begin(), bytes.end());
    }

private:
    std::shared_ptr<FakeBackend::Shared> shared_;
    std::string name_;
};

}  // namespace

FakeBackend::FakeBackend(std::vector<std::string> inputs, std::vector<std::string> outputs)
    : shared_(std::make_shared<Shared>()) {
    shared_->inputs = std::move(inputs);
    shared_->outputs = std::move(outputs);
}

std::vector<std::string> FakeBackend::input_ports() {
    std::lock_guard lock(shared_->lock);
    return shared_->inputs;
}

std::vector<std::string> FakeBackend::output_ports() {
    std::lock_guard lock(shared_->lock);
    return shared_->outputs;
}

std::expected<std::unique_ptr<Input>, std::string> FakeBackend::open_input(std::size_t index, InputCallback callback) {
    std::lock_guard lock(shared_->lock);
    if (index >= shared_->inputs.size()) return std::unexpected(std::string("no such port"));
    const std::string& name = shared_->inputs[index];
    // The failure entry stays in place, so each later opening of this name fails too.
    if (auto f = shared_->failures.find(name); f != shared_->failures.end()) return std::unexpected(f->second);
    shared_->open_inputs[name] = std::move(callback);
    return std::make_unique<FakeInput>(shared_, name);
}

std::expected<std::unique_ptr<Output>, std::string> FakeBackend::open_output(std::size_t index) {
    std::lock_guard lock(shared_->lock);
    if (index >= shared_->outputs.size()) return std::unexpected(std::string("no such port"));
    const std::string& name = shared_->outputs[index];
    if (auto f = shared_->failures.find(name); f != shared_->failures.end()) return std::unexpected(f->second);
    // Counted only after both refusals, so the decrement in the port's destructor always has its
    // match.
    ++shared_->open_outputs;
    return std::make_unique<FakeOutput>(shared_, name);
}

void FakeBackend::fail_open(const std::string& name, const std::string& text) {
    std::lock_guard lock(shared_->lock);
    // Looked up only on opening: a port already open carries on, and a second call for the name
    // replaces the text.
    shared_->failures[name] = text;
}

bool FakeBackend::inject(const std::string& name, std::vector<std::uint8_t> bytes) {
    std::lock_guard deliver(shared_->deliver);
    InputCallback* callback = nullptr;
    {
        // `lock` is released before the callback runs, so the callback may send to an output or
        // read the log; `deliver` stays held and keeps a closing input from erasing the entry
        // pointed to.
        std::lock_guard lock(shared_->lock);
        auto it = shared_->open_inputs.find(name);
        if (it == shared_->open_inputs.end()) return false;
        callback = &it->second;
    }
    (*callback)(bytes);
    return true;
}

std::vector<std::vector<std::uint8_t>> FakeBackend::sent(const std::string& name) const {
    std::lock_guard lock(shared_->lock);
    auto it = shared_->sent.find(name);
    // A name that was never sent to, or does not exist, gives an empty list.
    return it == shared_->sent.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

std::size_t FakeBackend::open_count() const {
    std::lock_guard lock(shared_->lock);
    // One open input and one output opened twice give 1 + 2 = 3.
    return shared_->open_inputs.size() + shared_->open_outputs;
}

}  // namespace platform::midi
