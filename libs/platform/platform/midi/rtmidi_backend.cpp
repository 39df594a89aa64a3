#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <mutex>

#include "platform/alsa_quiet.hpp"
#include "platform/installed.hpp"
#include "platform/midi/backend.hpp"

namespace platform::midi {

namespace {

// RtMidi reports through this hook instead of on stderr: warnings (a dropped message, a full
// queue) are not ours to show; an error's text is kept for the opening's answer.
void keep_error(RtMidiError::Type type, const std::string& text, void* kept) {
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) *static_cast<std::string*>(kept) = text;
}

std::string why(const std::string& kept) { return kept.empty() ? std::string("the port could not be opened") : kept; }

constexpr const char* CLIENT = "Korvane";

// RtMidi writes to stderr before it throws when the sequencer cannot be opened (no sequencer
// device, as on a build machine); asking the sequencer first keeps that quiet.
bool sequencer_present() {
    quiet_alsa();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
    snd_seq_close(seq);
    return true;
}

// Lists ports with a fresh client each time, so a device plugged in since is seen.
template <class Port>
std::vector<std::string> names() {
    std::vector<std::string> out;
    if (!sequencer_present()) return out;
    try {
        Port port(RtMidi::LINUX_ALSA, CLIENT);
        const unsigned count = port.getPortCount();
        for (unsigned i = 0; i < count; ++i) out.push_back(port.getPortName(i));
    } catch (const RtMidiError&) {
        out.clear();
    }
    return out;
}

class RtInput final : public Input {
public:
    RtInput(std::unique_ptr<RtMidiIn> port, InputCallback callback) : port_(std::move(port)), callback_(std::move(callback)) {}
    ~RtInput() override {
        // Closing joins RtMidi's input thread, so no call of the callback outlives this.
        try {
            port_->cancelCallback();
            port_->closePort();
        } catch (const RtMidiError&) {
        }
    }

    static void deliver(double, std::vector<unsigned char>* message, void* self) {
        if (message != nullptr) static_cast<RtInput*>(self)->callback_(*message);
    }

    RtMidiIn& port() { return *port_; }
    // Errors of the open port (a queue overflow) are kept here and not looked at.
    void keep_errors() { port_->setErrorCallback(&keep_error, &dropped_); }

private:
    std::unique_ptr<RtMidiIn> port_;
    InputCallback callback_;
    std::string dropped_;
};

class RtOutput final : public Output {
public:
    // A refused message is lost, as the callers expect: its error is kept here, not looked at.
    explicit RtOutput(std::unique_ptr<RtMidiOut> port) : port_(std::move(port)) {
        port_->setErrorCallback(&keep_error, &dropped_);
    }
    ~RtOutput() override {
        try {
            port_->closePort();
        } catch (const RtMidiError&) {
        }
    }
    void send(std::span<const std::uint8_t> bytes) noexcept override {
        const bool sysex = !bytes.empty() && bytes[0] == 0xF0;
        if (bytes.empty() || (bytes.size() > 3 && !sysex)) return;
        try {
            port_->sendMessage(bytes.data(), bytes.size());
        } catch (...) {
        }
    }

private:
    std::unique_ptr<RtMidiOut> port_;
    std::string dropped_;
};

class RtBackend final : public Backend {
public:
    std::vector<std::string> input_ports() override { return names<RtMidiIn>(); }
    std::vector<std::string> output_ports() override { return names<RtMidiOut>(); }

    std::expected<std::unique_ptr<Input>, std::string> open_input(std::size_t index, InputCallback callback) override {
        if (!sequencer_present()) return std::unexpected(std::string("no MIDI sequencer"));
        try {
            auto port = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, CLIENT);
            std::string error;
            port->setErrorCallback(&keep_error, &error);
            auto input = std::make_unique<RtInput>(std::move(port), std::move(callback));
            input->port().setCallback(&RtInput::deliver, input.get());
            input->port().openPort(static_cast<unsigned>(index), CLIENT);
            input->keep_errors();
            if (!input->port().isPortOpen()) return std::unexpected(why(error));
            return input;
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
    }

    std::expected<std::unique_ptr<Output>, std::string> open_output(std::size_t index) override {
        if (!sequencer_present()) return std::unexpected(std::string("no MIDI sequencer"));
        try {
            auto port = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, CLIENT);
            std::string error;
            port->setErrorCallback(&keep_error, &error);
            port->openPort(static_cast<unsigned>(index), CLIENT);
            if (!port->isPortOpen()) return std::unexpected(why(error));
            return std::make_unique<RtOutput>(std::move(port));
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        }
    }
};

Installed<Backend> installed;

}  // namespace

std::shared_ptr<Backend> backend() { return installed.get<RtBackend>(); }

void install(std::shared_ptr<Backend> replacement) { installed.set(std::move(replacement)); }

}  // namespace platform::midi
