#pragma once
// The scalar types, result codes, identifiers and constants of the VST3 interfaces as a Linux
// host sees them. Written from the published interface documentation; only what the instrument
// and its test host speak is here. Constant data only: safe from any thread.
#include <cstdint>
#include <cstring>

namespace korvane_vst::vst3 {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using FIDString = const char8*;
// An interface or class identifier as it crosses the interfaces: 16 bytes.
using TUID = char[16];

using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using SpeakerArrangement = uint64;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using CtrlNumber = int16;
using FileDescriptor = int;
using TimerInterval = uint64;

// Result codes. Linux hosts use these small values, not the Windows HRESULTs: a module that
// answers with the Windows numbers is read as failing (or succeeding) where it did not.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// An identifier's 16 bytes. Outside Windows the four 32-bit words of an identifier are laid out
// most significant byte first, word after word (no COM byte swapping of the first three fields).
struct Uid {
    char bytes[16];

    // Whether the 16 bytes at `other` are this identifier; a null pointer is no identifier.
    bool matches(const char* other) const noexcept { return other && std::memcmp(bytes, other, 16) == 0; }
};

constexpr Uid make_uid(uint32 w0, uint32 w1, uint32 w2, uint32 w3) noexcept {
    Uid uid{};
    const uint32 words[4] = {w0, w1, w2, w3};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            uid.bytes[w * 4 + b] = static_cast<char>(static_cast<uint8>(words[w] >> (24 - 8 * b)));
        }
    }
    return uid;
}

// Media types, bus directions and bus types.
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
inline constexpr uint32 kDefaultActive = 1;  // bus flag

// Sample sizes and processing modes of a set-up.
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;
inline constexpr int32 kRealtime = 0;
inline constexpr int32 kPrefetch = 1;
inline constexpr int32 kOffline = 2;

// Speaker arrangements: one bit a speaker, left and right being the two lowest.
inline constexpr SpeakerArrangement kStereo = 3;

inline constexpr uint32 kNoTail = 0;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

// Parameter flags.
inline constexpr int32 kCanAutomate = 1;
inline constexpr int32 kIsReadOnly = 2;
inline constexpr int32 kIsWrapAround = 4;
inline constexpr int32 kIsList = 8;
inline constexpr int32 kIsHidden = 16;
inline constexpr UnitID kRootUnitId = 0;

// Factory and class records.
inline constexpr int32 kFactoryUnicode = 16;     // the factory offers the UTF-16 class record
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";

// Event types of the event list.
inline constexpr uint16 kNoteOnEvent = 0;
inline constexpr uint16 kNoteOffEvent = 1;
inline constexpr uint16 kDataEvent = 2;
inline constexpr uint16 kPolyPressureEvent = 3;
inline constexpr uint16 kLegacyMIDICCOutEvent = 65535;

// The editor's window type on Linux: an X11 window id to embed into.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

}  // namespace korvane_vst::vst3
