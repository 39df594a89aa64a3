#include <rtaudio/RtAudio.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>

#include "platform/alsa_quiet.hpp"
#include "platform/installed.hpp"
#include "platform/audio/shared.hpp"

namespace platform::audio {

namespace {

// RtAudio's error callback carries no pointer of ours, so the one running stream is found
// here. The player runs at most one shared stream at a time (the keeper drops a stream before
// it builds the next), so one slot is enough; errors arriving while it is empty are dropped.
std::mutex current_lock;
ErrorCallback* current_error = nullptr;

void on_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    std::lock_guard lock(current_lock);
    if (current_error != nullptr) (*current_error)(text);
}

// RtAudio looks for a back end with devices while it is being built, before showWarnings(false)
// can be called on it, and writes what it meets on the way straight to std::cerr (with no sound
// server: "RtApiPulse::DeviceInfo pa_context_connect() failed: Connection refused"). The
// callers answer a missing device in their own words, so std::cerr drops everything while the
// object is built. Nothing of ours writes to std::cerr; the lock keeps two builds from putting
// back each other's buffer.
std::unique_ptr<RtAudio> quiet_rtaudio() {
    struct Dropped final : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    static std::mutex building;
    std::lock_guard guard(building);
    Dropped dropped;
    std::streambuf* const kept = std::cerr.rdbuf(&dropped);
    struct Restore {
        std::streambuf* buffer;
        ~Restore() { std::cerr.rdbuf(buffer); }
    } restore{kept};
    auto audio = std::make_unique<RtAudio>();
    audio->showWarnings(false);
    return audio;
}

class RtStream final : public SharedStream {
public:
    RtStream(std::size_t channels, DataCallback data, ErrorCallback error)
        : audio_(quiet_rtaudio()), channels_(channels), data_(std::move(data)), error_(std::move(error)) {}

    ~RtStream() override {
        try {
            if (audio_->isStreamRunning()) audio_->stopStream();
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const RtAudioError&) {
        }
        std::lock_guard lock(current_lock);
        if (current_error == &error_) current_error = nullptr;
    }

    static int callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus, void* self) {
        auto* s = static_cast<RtStream*>(self);
        s->data_(std::span(static_cast<float*>(out), frames * s->channels_), s->channels_);
        return 0;
    }

    std::expected<void, std::string> open(double rate, std::size_t frames) {
        RtAudio::StreamParameters out;
        try {
            out.deviceId = audio_->getDefaultOutputDevice();
            out.nChannels = static_cast<unsigned>(channels_);
            unsigned buffer = static_cast<unsigned>(frames);
            {
                std::lock_guard lock(current_lock);
                current_error = &error_;
            }
            audio_->openStream(&out, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned>(rate), &buffer, &RtStream::callback,
                              this, nullptr, &on_error);
            audio_->startStream();
        } catch (const RtAudioError& e) {
            if (e.getType() == RtAudioError::INVALID_DEVICE || e.getType() == RtAudioError::NO_DEVICES_FOUND ||
                e.getType() == RtAudioError::INVALID_USE) {
                return std::unexpected(std::string("the device associated with the stream is no longer available"));
            }
            return std::unexpected("A backend-specific error has occurred: " + e.getMessage());
        }
        return {};
    }

private:
    std::unique_ptr<RtAudio> audio_;
    std::size_t channels_;
    DataCallback data_;
    ErrorCallback error_;
};

class RtShared final : public SharedApi {
public:
    std::expected<SharedDevice, std::string> default_device() override {
        quiet_alsa();
        try {
            const auto audio = quiet_rtaudio();
            if (audio->getDeviceCount() == 0) return std::unexpected(std::string("no audio output device"));
            const RtAudio::DeviceInfo info = audio->getDeviceInfo(audio->getDefaultOutputDevice());
            if (!info.probed || info.outputChannels == 0) return std::unexpected(std::string("no audio output device"));
            return SharedDevice{info.name, static_cast<double>(info.preferredSampleRate), info.outputChannels};
        } catch (const RtAudioError& e) {
            return std::unexpected(e.getMessage());
        }
    }

    std::expected<std::unique_ptr<SharedStream>, std::string> open(double rate, std::size_t channels, std::size_t frames,
                                                                  DataCallback data, ErrorCallback error) override {
        quiet_alsa();
        auto stream = std::make_unique<RtStream>(channels, std::move(data), std::move(error));
        if (auto opened = stream->open(rate, frames); !opened) return std::unexpected(opened.error());
        return stream;
    }
};

Installed<SharedApi> installed;

}  // namespace

std::shared_ptr<SharedApi> shared_api() { return installed.get<RtShared>(); }

void install_shared(std::shared_ptr<SharedApi> replacement) { installed.set(std::move(replacement)); }

}  // namespace platform::audio
