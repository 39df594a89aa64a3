// The host's audio thread: the host's notes and parameter points become timed events of the
// player's renderer, and the renderer fills the host's buffers. Nothing here allocates, frees,
// locks or waits (see SoundSlot for how a new sound is handed over).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "korvane_base/numeric.hpp"
#include "korvane_vst/params.hpp"
#include "korvane_vst/plugin.hpp"

namespace korvane_vst {
namespace {

using namespace vst3;
using korvane_core::midi::EventKind;

constexpr int LOWEST_KEY = 21;
constexpr int HIGHEST_KEY = 108;

// x × 127 rounded half away from zero, held within 0..127; NaN gives 0.
std::uint8_t to_midi(double x) noexcept {
    return static_cast<std::uint8_t>(std::clamp(korvane_base::saturating_cast<int>(std::round(x * 127.0)), 0, 127));
}

void zero(Sample32* buffer, std::size_t n) noexcept {
    if (buffer != nullptr && n > 0) std::memset(buffer, 0, n * sizeof(Sample32));
}

// The host's notes, each on its frame: the offset held within the buffer, after the frames
// delivered so far and the render-ahead.
void schedule_notes(IEventList& list, korvane::player::HostRender& render, std::uint64_t base,
                    std::int32_t last) noexcept {
    auto& renderer = render.renderer();
    const int32 count = list.getEventCount();
    for (int32 i = 0; i < count; ++i) {
        Event event{};
        if (list.getEvent(i, &event) != kResultOk) continue;
        if (event.type != kNoteOnEvent && event.type != kNoteOffEvent) continue;
        const int pitch = event.type == kNoteOnEvent ? event.noteOn.pitch : event.noteOff.pitch;
        if (pitch < LOWEST_KEY || pitch > HIGHEST_KEY) continue;
        const int channel = event.type == kNoteOnEvent ? event.noteOn.channel : event.noteOff.channel;
        const auto ch = static_cast<std::uint8_t>(std::clamp(channel, 0, 15));
        const std::uint64_t time = base + static_cast<std::uint64_t>(std::clamp(event.sampleOffset, 0, last));
        const auto key = static_cast<std::uint8_t>(pitch);
        if (event.type == kNoteOffEvent) {
            renderer.schedule(time, ch, EventKind::NoteOff(key));
            continue;
        }
        const std::uint8_t v = to_midi(static_cast<double>(event.noteOn.velocity));
        if (v == 0) {
            renderer.schedule(time, ch, EventKind::NoteOff(key));
        } else {
            renderer.schedule(time, ch, EventKind::NoteOn(key, render.velocities().map_note_on(v)));
        }
    }
}

}  // namespace

tresult Plugin::process(ProcessData* data) noexcept {
    if (data == nullptr) return kInvalidArgument;
    const std::size_t n = data->numSamples > 0 ? static_cast<std::size_t>(data->numSamples) : 0;

    Sample32* left = nullptr;
    Sample32* right = nullptr;
    if (data->numOutputs > 0 && data->outputs != nullptr && data->symbolicSampleSize == kSample32) {
        AudioBusBuffers& bus = data->outputs[0];
        if (bus.numChannels >= 1 && bus.channelBuffers32 != nullptr) {
            left = bus.channelBuffers32[0];
            if (bus.numChannels >= 2) right = bus.channelBuffers32[1];
            for (int32 c = 2; c < bus.numChannels; ++c) zero(bus.channelBuffers32[c], n);
        }
        bus.silenceFlags = 0;
    }

    Sound* sound = sound_.enter();
    if (sound == nullptr) {
        zero(left, n);
        zero(right, n);
        sound_.leave();
        return kResultOk;
    }

    korvane::player::HostRender& render = *sound->render;
    auto& renderer = render.renderer();
    // A host's offline processing is a bounce, which sounds every note where it falls; any other
    // is heard as it is made, where a large chord may start a call late rather than hold up the
    // host (Engine::live).
    renderer.live(data->processMode != kOffline);
    const auto last = static_cast<std::int32_t>(n > 0 ? n - 1 : 0);
    const std::uint64_t base = render.delivered() + render.delay();
    auto at = [&](int32 offset) { return base + static_cast<std::uint64_t>(std::clamp(offset, 0, last)); };

    if (data->inputEvents != nullptr) schedule_notes(*data->inputEvents, render, base, last);

    if (IParameterChanges* changes = data->inputParameterChanges; changes != nullptr) {
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr) continue;
            const ParamID id = queue->getParameterId();
            if (id != SUSTAIN_PEDAL && id != ALL_SOUND_OFF && id != ALL_NOTES_OFF) continue;
            const int32 points = queue->getPointCount();
            for (int32 p = 0; p < points; ++p) {
                int32 offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(p, &offset, &value) != kResultOk) continue;
                if (id == SUSTAIN_PEDAL) {
                    sustain_.store(std::isnan(value) ? 0.0 : value, std::memory_order_relaxed);
                    renderer.schedule(at(offset), 0, EventKind::Sustain(to_midi(std::clamp(value, 0.0, 1.0))));
                    continue;
                }
                // Every key of every channel released, whatever the point's value, then the pedal lifted.
                const std::uint64_t time = at(offset);
                for (std::uint8_t ch = 0; ch < 16; ++ch) {
                    for (int key = LOWEST_KEY; key <= HIGHEST_KEY; ++key) {
                        renderer.schedule(time, ch, EventKind::NoteOff(static_cast<std::uint8_t>(key)));
                    }
                }
                renderer.schedule(time, 0, EventKind::Sustain(0));
            }
        }
    }

    if (left != nullptr && right != nullptr) {
        render.render(std::span(left, n), std::span(right, n), n);
    } else {
        // One channel (the mean of both) or none: the sound goes through the scratch channels,
        // so that time moves on and the events are used up either way.
        for (std::size_t done = 0; done < n;) {
            const std::size_t c = std::min(Sound::SCRATCH, n - done);
            render.render(std::span(sound->left).first(c), std::span(sound->right).first(c), c);
            if (left != nullptr) {
                for (std::size_t i = 0; i < c; ++i) left[done + i] = (sound->left[i] + sound->right[i]) * 0.5f;
            }
            done += c;
        }
    }
    sound_.leave();
    return kResultOk;
}

}  // namespace korvane_vst
