/*
 * Stands in for the host side of the plug-in's interfaces, so a test can hand the component
 * ready-made input and inspect what came back. A stream holds one string that writes extend and
 * reads walk through with a separate position. The event list and parameter queues serve vectors
 * which the test fills before the call. The process block ties these together by pointing to the
 * lists and the channel buffers without copying them, so all of them must outlive the block's use.
 */
#pragma once
// Host-side objects for the instrument's state and processing tests: a memory stream that can
// hand out or take bytes in small pieces or refuse them, an event list, and parameter changes
// with their point queues, and one block's process data. They live on the test's stack; their
// counts are not looked at.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst::testing {

namespace v = vst3;

// Counting is answered with a constant 1, so a release by the plug-in never destroys an object
// that the test's scope owns. A query for any interface is refused and leaves the out pointer
// unwritten.
template <class I>
struct Uncounted : I {
    v::tresult queryInterface(const v::TUID, void**) noexcept override { return v::kNoInterface; }
    v::uint32 addRef() noexcept override { return 1; }
    v::uint32 release() noexcept override { return 1; }
};

class MemoryStream final : public Uncounted<v::IBStream> {
public:
    // `piece` is the most bytes one call moves, which forces the caller to loop: 250 bytes read
    // with a piece of 100 come as 100, 100, 50, then 0. The default of 1 << 30 leaves ordinary
    // test sizes undivided.
    explicit MemoryStream(std::string bytes = {}, v::int32 piece = 1 << 30, bool refuse = false)
        : bytes(std::move(bytes)), piece_(piece), refuse_(refuse) {}
    std::string bytes;

    // The end of the data shows only as a count of 0, still with kResultOk, so a reader must look
    // at `got` and not at the result.
    v::tresult read(void* buffer, v::int32 n, v::int32* got) noexcept override {
        // A negative request is raised to 0 before the cast, which would otherwise turn it into a
        // huge unsigned size.
        const auto take = static_cast<v::int32>(std::min<std::size_t>({static_cast<std::size_t>(std::max(n, 0)),
                                                                      static_cast<std::size_t>(piece_),
                                                                      bytes.size() - at_}));
        std::memcpy(buffer, bytes.data() + at_, static_cast<std::size_t>(take));
        at_ += static_cast<std::size_t>(take);
        if (got != nullptr) *got = take;
        return v::kResultOk;
    }
    // Writes go to the end of `bytes` and leave the read position alone. A short write also
    // answers kResultOk, so the caller has to continue from `put`; a refusing stream changes
    // neither `bytes` nor `put`.
    v::tresult write(void* buffer, v::int32 n, v::int32* put) noexcept override {
        if (refuse_) return v::kResultFalse;
        const v::int32 take = std::min(n, piece_);
        bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(take));
        if (put != nullptr) *put = take;
        return v::kResultOk;
    }
    v::tresult seek(v::int64, v::int32, v::int64*) noexcept override { return v::kNotImplemented; }
    v::tresult tell(v::int64*) noexcept override { return v::kNotImplemented; }

private:
    std::size_t at_ = 0;
    v::int32 piece_;
    bool refuse_;
};

class EventList final : public Uncounted<v::IEventList> {
public:
    std::vector<v::Event> events;

    // Events stay in the order of the calls and are not sorted by offset, so a test adds them in
    // time order itself.
    void note(bool on, v::int32 offset, v::int16 pitch, float velocity = 0.8f, v::int16 channel = 0) {
        v::Event e{};
        e.sampleOffset = offset;
        e.type = on ? v::kNoteOnEvent : v::kNoteOffEvent;
        if (on) {
            // The two event structs order their fields differently: here tuning comes before
            // velocity, and length and note id follow. The id of -1 means that the note has none.
            e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
        } else {
            e.noteOff = {channel, pitch, velocity, -1, 0.0f};
        }
        events.push_back(e);
    }
    v::int32 getEventCount() noexcept override { return static_cast<v::int32>(events.size()); }
    v::tresult getEvent(v::int32 i, v::Event* e) noexcept override {
        // The sign is tested first, because a negative index cast to size_t would no longer be
        // recognisable as negative.
        if (i < 0 || static_cast<std::size_t>(i) >= events.size()) return v::kInvalidArgument;
        *e = events[static_cast<std::size_t>(i)];
        return v::kResultOk;
    }
    v::tresult addEvent(v::Event*) noexcept override { return v::kResultFalse; }
};

// Points are served as given, with neither order nor value range checked, so a test can also pass
// unusual ones.
class ParamQueue final : public Uncounted<v::IParamValueQueue> {
public:
    ParamQueue(v::ParamID id, std::vector<std::pair<v::int32, double>> points) : id_(id), points_(std::move(points)) {}
    v::ParamID getParameterId() noexcept override { return id_; }
    v::int32 getPointCount() noexcept override { return static_cast<v::int32>(points_.size()); }
    v::tresult getPoint(v::int32 i, v::int32* offset, v::ParamValue* value) noexcept override {
        if (i < 0 || static_cast<std::size_t>(i) >= points_.size()) return v::kInvalidArgument;
        *offset = points_[static_cast<std::size_t>(i)].first;
        *value = points_[static_cast<std::size_t>(i)].second;
        return v::kResultOk;
    }
    v::tresult addPoint(v::int32, v::ParamValue, v::int32*) noexcept override { return v::kResultFalse; }

private:
    v::ParamID id_;
    std::vector<std::pair<v::int32, double>> points_;
};

class ParamChanges final : public Uncounted<v::IParameterChanges> {
public:
    std::vector<ParamQueue> queues;
    v::int32 getParameterCount() noexcept override { return static_cast<v::int32>(queues.size()); }
    v::IParamValueQueue* getParameterData(v::int32 i) noexcept override {
        if (i < 0 || static_cast<std::size_t>(i) >= queues.size()) return nullptr;
        // The pointer leads into the vector, and adding a queue later may move the elements. Fill
        // `queues` before the plug-in asks for any of them.
        return &queues[static_cast<std::size_t>(i)];
    }
    v::IParamValueQueue* addParameterData(const v::ParamID*, v::int32*) noexcept override { return nullptr; }
};

// One block of 32-bit output on one bus, with its events and parameter changes: what a host
// hands `process`. It points into itself, so it stays where it was made.
struct OutputBlock {
    v::AudioBusBuffers bus{};
    // Value-initialised, so that fields the constructor does not set hold no leftover stack
    // contents.
    v::ProcessData data{};

    OutputBlock(float** buffers, v::int32 channels, v::int32 frames, v::IEventList* events,
                v::IParameterChanges* changes) noexcept {
        bus.numChannels = channels;
        bus.channelBuffers32 = buffers;
        data.symbolicSampleSize = v::kSample32;
        data.numSamples = frames;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputEvents = events;
        data.inputParameterChanges = changes;
    }
    // A copy's `data.outputs` would still point to the bus of the block it was copied from.
    // Declaring these also means no implicit move exists.
    OutputBlock(const OutputBlock&) = delete;
    OutputBlock& operator=(const OutputBlock&) = delete;
};

}  // namespace korvane_vst::testing
