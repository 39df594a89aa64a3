/*
 * Defines the structures through which a VST3 host and a plug-in exchange data: factory and class
 * descriptions, bus and parameter descriptions, the set-up and the buffers of a processing call,
 * note events and the editor's rectangle. ProcessData ties the audio side together by pointing at
 * bus buffers, parameter changes and event lists, while Event wraps the separate note and data
 * records in one tagged union. The structures hold data and no behaviour, and the assertions at
 * the end check the layout during compilation, at no cost at run time.
 */
#pragma once
// The plain records that cross the VST3 interfaces, laid out as a Linux x86-64 host lays them
// out (natural alignment, no packing). A host reads them by offset, so every size and offset is
// pinned below: a field moved by an edit breaks the build, not a host's scan.
#include <cstddef>

#include "korvane_vst/vst3/types.hpp"

namespace korvane_vst::vst3 {

// Forward declarations are enough here because ProcessData holds only pointers to these
// interfaces; code that calls through them needs their full definitions.
struct IParameterChanges;
struct IEventList;
struct ProcessContext;  // never asked for (no process-context requirements), so left opaque

struct PFactoryInfo {
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

// The first 116 bytes match PClassInfo field for field, and the added fields start at classFlags.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// The UTF-16 class record; category and sub-categories stay 8-bit.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    // Sixty-four UTF-16 units take 128 bytes, not 64, which moves classFlags from 116 in
    // PClassInfo2 to 180 here.
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    // Three int32 fields end at byte 12, so the compiler leaves four bytes of padding to put this
    // double at 16.
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;
    // Both pointers occupy the same eight bytes at offset 16. Which one is valid follows from
    // symbolicSampleSize, kSample32 or kSample64; reading the other would take floats for doubles
    // or the reverse.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    // The five int32 fields before this end at byte 20, and pointer alignment moves it to 24. With
    // several buses the entries are 24 bytes apart, the size of AudioBusBuffers.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

struct ParameterInfo {
    ParamID id;
    // A String128 is 128 UTF-16 units, so 256 bytes: title runs from 4 to 260, and the three
    // strings together end at 772.
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

// Not a shortened NoteOnEvent: only channel and pitch sit at the same offsets. Velocity is at 4
// here and at 8 there, noteId at 8 rather than 16, so the event's type must be checked before
// either record is read.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type;
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

// The union's largest member is 24 bytes (a note-expression text: two ids, a length and a
// pointer); it is kept here as raw space so the event has the host's size.
struct Event {
    int32 busIndex;
    int32 sampleOffset;
    double ppqPosition;
    uint16 flags;
    // Tells which union member is valid: kNoteOnEvent (0) for noteOn, kNoteOffEvent (1) for
    // noteOff, kDataEvent (2) for data and kPolyPressureEvent (3) for polyPressure.
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        // NoteOnEvent, at 20 bytes, is the largest named member, and the pointer in DataEvent
        // would round the union up to 24 anyway; this member states that size and alignment
        // outright instead of leaving them to rounding.
        alignas(8) uint8 space[24];
    };
};

struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

static_assert(sizeof(TUID) == 16);

static_assert(sizeof(PFactoryInfo) == 452);
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
              offsetof(PFactoryInfo, flags) == 448);

static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20 &&
              offsetof(PClassInfo, name) == 52);

static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120 &&
              offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312 &&
              offsetof(PClassInfo2, sdkVersion) == 376);

static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
              offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

static_assert(sizeof(RoutingInfo) == 12);

static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16);

static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && offsetof(AudioBusBuffers, channelBuffers32) == 16);

static_assert(sizeof(ProcessData) == 80);
// The output pointers that are not named here fall in the gaps: outputParameterChanges at 48 and
// outputEvents at 64, each filling the eight bytes between its neighbours.
static_assert(offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numOutputs) == 16 &&
              offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 && offsetof(ProcessData, inputEvents) == 56 &&
              offsetof(ProcessData, processContext) == 72);

static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
              offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784 &&
              offsetof(ParameterInfo, flags) == 788);

static_assert(sizeof(NoteOnEvent) == 20 && offsetof(NoteOnEvent, velocity) == 8 && offsetof(NoteOnEvent, noteId) == 16);
static_assert(sizeof(NoteOffEvent) == 16 && offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, tuning) == 12);
static_assert(sizeof(DataEvent) == 16 && offsetof(DataEvent, bytes) == 8);
static_assert(sizeof(Event) == 48);
// The header fields end at byte 20, and the union's alignment of eight moves it to 24; 24 more
// bytes give the total of 48.
static_assert(offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 &&
              offsetof(Event, noteOn) == 24);

static_assert(sizeof(ViewRect) == 16);

}  // namespace korvane_vst::vst3
