/*
 * Drives a real card through ALSA's blocking PCM calls. A caller picks the device with
 * default_device, asks finest for a format code at a rate, and passes both to open, which
 * configures the card and returns an AlsaPcm that owns the handle. The caller then writes its
 * pre-roll and calls start, because the configured threshold keeps writes from starting playback.
 * Until that hand-over, small owning structs release the ALSA objects on each early return.
 */
#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

#include "platform/alsa_quiet.hpp"
#include "platform/installed.hpp"
#include "platform/audio/hw.hpp"

namespace platform::audio {

namespace {

// ALSA returns errors as negative errno values, while HwError carries them positive: -16 becomes
// 16.
HwError error_of(int result) { return {result < 0 ? -result : result, snd_strerror(result)}; }

struct PcmHandle {
    snd_pcm_t* pcm = nullptr;
    ~PcmHandle() {
        if (pcm != nullptr) snd_pcm_close(pcm);
    }
};

struct HwParams {
    snd_pcm_hw_params_t* params = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
};

// Whether `pcm` takes `format` at `rate` in stereo; the significant bits when it does.
std::optional<int> takes(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned rate) {
    // Starts from the full configuration space on each call, so the limits set for one format do
    // not narrow the test of the next.
    HwParams hw;
    if (hw.params == nullptr || snd_pcm_hw_params_any(pcm, hw.params) < 0) return std::nullopt;
    if (snd_pcm_hw_params_set_access(pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return std::nullopt;
    if (snd_pcm_hw_params_set_format(pcm, hw.params, format) < 0) return std::nullopt;
    if (snd_pcm_hw_params_set_channels(pcm, hw.params, 2) < 0) return std::nullopt;
    // The final 0 asks for exactly this rate; a card that only comes near it is refused.
    if (snd_pcm_hw_params_set_rate(pcm, hw.params, rate, 0) < 0) return std::nullopt;
    const int bits = snd_pcm_hw_params_get_sbits(hw.params);
    // Falls back to the format's own width when the card reports no significant bits, so S32_LE
    // then counts as 32.
    return bits > 0 ? bits : snd_pcm_format_width(format);
}

snd_pcm_format_t format_of(int code) {
    switch (code) {
        case 0: return SND_PCM_FORMAT_FLOAT_LE;
        // Codes 1 and 2 look the same to ALSA; they differ only in how many of the 32 bits the
        // card uses.
        case 1:
        case 2: return SND_PCM_FORMAT_S32_LE;
        case 3: return SND_PCM_FORMAT_S24_3LE;
        default: return SND_PCM_FORMAT_S16_LE;
    }
}

class AlsaPcm final : public HwPcm {
public:
    AlsaPcm(snd_pcm_t* pcm, std::size_t period) : pcm_(pcm), period_(period) {}
    ~AlsaPcm() override {
        // Stops at once and discards the frames still queued, where draining would play them out
        // first.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    std::size_t period_frames() const noexcept override { return period_; }
    bool wait(int ms) noexcept override {
        const int r = snd_pcm_wait(pcm_, ms);
        if (r == -EPIPE) {
            // An underrun shows up here first; the write after recovers it.
            return true;
        }
        return r > 0;
    }
    Write write(std::span<const std::byte> period) noexcept override {
        // ALSA reads period_ frames whatever the span's size, so the span must hold a whole period
        // in the opened format.
        snd_pcm_sframes_t r = snd_pcm_writei(pcm_, period.data(), period_);
        if (r == -EPIPE) {
            // After an underrun the PCM accepts no data until it is prepared again. The same
            // period is then written a second time, and the PCM is started by hand, since the
            // start threshold is out of reach.
            if (snd_pcm_prepare(pcm_) < 0) return Write::Lost;
            r = snd_pcm_writei(pcm_, period.data(), period_);
            if (r < 0 || snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
            return r < 0 ? Write::Lost : Write::Underrun;
        }
        return r < 0 ? Write::Lost : Write::Ok;
    }
    bool start() noexcept override {
        // The recovery in write may already have started the PCM, and starting a running one is an
        // error.
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) return true;
        return snd_pcm_start(pcm_) >= 0;
    }

private:
    snd_pcm_t* pcm_;
    std::size_t period_;
};

class Alsa final : public HwApi {
public:
    std::optional<std::string> default_device() override {
        quiet_alsa();
        // Loads the global configuration tree that the search below reads.
        snd_config_update();
        int card = -1;
        snd_config_t* node = nullptr;
        if (snd_config != nullptr && snd_config_search(snd_config, "defaults.pcm.card", &node) >= 0) {
            long number = -1;
            const char* text = nullptr;
            // The default card may be configured as a number or as a card's name, which has to be
            // looked up.
            if (snd_config_get_integer(node, &number) >= 0) {
                card = static_cast<int>(number);
            } else if (snd_config_get_string(node, &text) >= 0 && text != nullptr) {
                card = snd_card_get_index(text);
            }
        }
        // A default naming no present card falls back to the first card there is.
        if (card < 0 || snd_card_load(card) != 1) {
            // snd_card_next takes -1 as "before the first card" and leaves -1 when there is none.
            card = -1;
            if (snd_card_next(&card) < 0 || card < 0) return std::nullopt;
        }
        return "hw:" + std::to_string(card) + ",0";
    }

    std::string device_name(const std::string& device) override {
        quiet_alsa();
        if (device.rfind("hw:", 0) == 0) {
            // Cuts out the part between "hw:" and the comma: "hw:1,0" gives "1". Without a comma
            // the count is huge and substr takes the rest.
            const int card = snd_card_get_index(device.substr(3, device.find(',') - 3).c_str());
            char* name = nullptr;
            if (card >= 0 && snd_card_get_name(card, &name) >= 0 && name != nullptr) {
                std::string out = name;
                // ALSA allocates the name and leaves it to the caller to free.
                free(name);
                return out;
            }
        }
        return device;
    }

    std::expected<std::optional<int>, HwError> finest(const std::string& device, std::uint32_t rate) override {
        quiet_alsa();
        PcmHandle h;
        if (const int r = snd_pcm_open(&h.pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); r < 0) {
            return std::unexpected(error_of(r));
        }
        if (takes(h.pcm, SND_PCM_FORMAT_FLOAT_LE, rate)) return 0;
        // A card using 24 of the 32 bits gets code 2, any other count code 1.
        if (const auto bits = takes(h.pcm, SND_PCM_FORMAT_S32_LE, rate)) return *bits == 24 ? 2 : 1;
        if (takes(h.pcm, SND_PCM_FORMAT_S24_3LE, rate)) return 3;
        if (takes(h.pcm, SND_PCM_FORMAT_S16_LE, rate)) return 4;
        return std::optional<int>();
    }

    std::expected<std::unique_ptr<HwPcm>, HwError> open(const std::string& device, int code, std::uint32_t rate) override {
        quiet_alsa();
        PcmHandle h;
        if (const int r = snd_pcm_open(&h.pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); r < 0) {
            return std::unexpected(error_of(r));
        }
        HwParams hw;
        if (hw.params == nullptr) return std::unexpected(error_of(-ENOMEM));
        // Each step below runs only if those before it succeeded, so r keeps the first error. At
        // 48000 Hz the period asked for is 144 frames, at 44100 Hz 132.
        unsigned exact = rate;
        // The period nearest 3 ms the card accepts (never under its minimum), two of them.
        snd_pcm_uframes_t period = rate * 3 / 1000;
        int dir = 0;
        int r = snd_pcm_hw_params_any(h.pcm, hw.params);
        if (r >= 0) r = snd_pcm_hw_params_set_access(h.pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (r >= 0) r = snd_pcm_hw_params_set_format(h.pcm, hw.params, format_of(code));
        if (r >= 0) r = snd_pcm_hw_params_set_channels(h.pcm, hw.params, 2);
        if (r >= 0) r = snd_pcm_hw_params_set_rate_near(h.pcm, hw.params, &exact, nullptr);
        // The "near" call may settle on another rate; that is refused, not played at the wrong
        // pitch.
        if (r >= 0 && exact != rate) r = -EINVAL;
        if (r >= 0) r = snd_pcm_hw_params_set_period_size_near(h.pcm, hw.params, &period, &dir);
        // Computed after the period was adjusted, so the buffer follows what the card granted: 144
        // frames give 288.
        snd_pcm_uframes_t buffer = 2 * period;
        if (r >= 0) r = snd_pcm_hw_params_set_buffer_size_near(h.pcm, hw.params, &buffer);
        if (r >= 0) r = snd_pcm_hw_params(h.pcm, hw.params);
        // Reads back the period actually in force, since AlsaPcm writes exactly that many frames
        // at a time.
        if (r >= 0) r = snd_pcm_hw_params_get_period_size(hw.params, &period, &dir);
        if (r < 0) return std::unexpected(error_of(r));
        snd_pcm_sw_params_t* sw = nullptr;
        if (snd_pcm_sw_params_malloc(&sw) < 0) return std::unexpected(error_of(-ENOMEM));
        r = snd_pcm_sw_params_current(h.pcm, sw);
        // Started by the caller after its pre-roll, never by a full buffer alone.
        if (r >= 0) r = snd_pcm_sw_params_set_start_threshold(h.pcm, sw, ~snd_pcm_uframes_t{0} >> 1);
        // Lets a wait return only once a whole period fits in the buffer.
        if (r >= 0) r = snd_pcm_sw_params_set_avail_min(h.pcm, sw, period);
        if (r >= 0) r = snd_pcm_sw_params(h.pcm, sw);
        snd_pcm_sw_params_free(sw);
        if (r >= 0) r = snd_pcm_prepare(h.pcm);
        if (r < 0) return std::unexpected(error_of(r));
        auto pcm = std::make_unique<AlsaPcm>(h.pcm, period);
        // AlsaPcm owns the handle from here; clearing it keeps PcmHandle from closing the PCM on
        // return.
        h.pcm = nullptr;
        return pcm;
    }
};

Installed<HwApi> installed;

}  // namespace

std::shared_ptr<HwApi> hw_api() { return installed.get<Alsa>(); }

void install_hw(std::shared_ptr<HwApi> replacement) { installed.set(std::move(replacement)); }

}  // namespace platform::audio
