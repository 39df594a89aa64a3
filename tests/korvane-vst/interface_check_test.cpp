// Our VST3 interface header against an independent C description of the same interfaces (DPF's
// "travesty", from Debian's dpf-source). This is the only file that includes it. A wrong
// identifier byte, record size or field offset fails the build; a function in the wrong slot fails
// the test below.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "korvane_vst/vst3/interfaces.hpp"
#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/unit.h"
#include "travesty/view.h"

namespace v = korvane_vst::vst3;

namespace {

// Being constexpr lets the comparisons below run in static_assert. Our bytes are cast because char
// may be signed: 0x95 would then be -107 and never equal the unsigned 149 on the other side. Array
// parameters are pointers in C++, so the length of 16 is written out rather than taken from the
// argument.
constexpr bool same_id(const v::Uid& ours, const v3_tuid theirs) {
    for (int i = 0; i < 16; ++i) {
        if (static_cast<unsigned char>(ours.bytes[i]) != theirs[i]) return false;
    }
    return true;
}

}  // namespace

// Identifiers.
static_assert(same_id(v::iid_FUnknown, v3_funknown_iid));
// One assertion for each interface, so the compiler's message names the one that is wrong. Hosts
// find interfaces by these bytes alone: with one wrong byte a query is refused, and the feature is
// silently missing rather than broken in a visible way.
static_assert(same_id(v::iid_IPluginBase, v3_plugin_base_iid));
// Each generation of the factory has an identifier of its own, although the later ones only append
// functions to the table of the earlier.
static_assert(same_id(v::iid_IPluginFactory, v3_plugin_factory_iid));
static_assert(same_id(v::iid_IPluginFactory2, v3_plugin_factory_2_iid));
static_assert(same_id(v::iid_IPluginFactory3, v3_plugin_factory_3_iid));
static_assert(same_id(v::iid_IBStream, v3_bstream_iid));
static_assert(same_id(v::iid_IEventList, v3_event_list_iid));
static_assert(same_id(v::iid_IParamValueQueue, v3_param_value_queue_iid));
static_assert(same_id(v::iid_IParameterChanges, v3_param_changes_iid));
static_assert(same_id(v::iid_IComponent, v3_component_iid));
static_assert(same_id(v::iid_IAudioProcessor, v3_audio_processor_iid));
static_assert(same_id(v::iid_IProcessContextRequirements, v3_process_context_requirements_iid));
static_assert(same_id(v::iid_IEditController, v3_edit_controller_iid));
static_assert(same_id(v::iid_IMidiMapping, v3_midi_mapping_iid));
static_assert(same_id(v::iid_IConnectionPoint, v3_connection_point_iid));
static_assert(same_id(v::iid_IUnitInfo, v3_unit_information_iid));
// For the host's interfaces the direction is reversed: the plug-in does the asking, and a wrong
// byte would make the host refuse it.
static_assert(same_id(v::iid_IHostApplication, v3_host_application_iid));
static_assert(same_id(v::iid_IComponentHandler, v3_component_handler_iid));
static_assert(same_id(v::iid_IComponentHandler2, v3_component_handler2_iid));
static_assert(same_id(v::iid_IPlugView, v3_plugin_view_iid));
static_assert(same_id(v::iid_IPlugFrame, v3_plugin_frame_iid));
// These belong to the run loop that a host offers to editors on Linux. The host calls back the
// event and timer handlers, and IRunLoop is where they are registered.
static_assert(same_id(v::iid_IEventHandler, v3_event_handler_iid));
static_assert(same_id(v::iid_ITimerHandler, v3_timer_handler_iid));
static_assert(same_id(v::iid_IRunLoop, v3_run_loop_iid));

// Result codes (travesty's Linux set).
static_assert(v::kNoInterface == V3_NO_INTERFACE && v::kResultOk == V3_OK && v::kResultTrue == V3_TRUE &&
              v::kResultFalse == V3_FALSE && v::kInvalidArgument == V3_INVALID_ARG &&
              v::kNotImplemented == V3_NOT_IMPLEMENTED && v::kInternalError == V3_INTERNAL_ERR &&
              v::kNotInitialized == V3_NOT_INITIALIZED && v::kOutOfMemory == V3_NOMEM);

// Records: sizes and every field's offset.
#define SAME_SIZE(ours, theirs) static_assert(sizeof(v::ours) == sizeof(theirs), #ours)
// The two headers spell their fields differently, so both names are passed; the message joins ours
// into text such as "PFactoryInfo.vendor". An offset shows where a field starts, and the next
// offset or the record's size shows where it must have ended, which is why each record gets
// SAME_SIZE as well.
#define SAME_FIELD(ours, a, theirs, b) static_assert(offsetof(v::ours, a) == offsetof(theirs, b), #ours "." #a)

// The text fields are fixed arrays, so each offset depends on the lengths before it: 64 characters
// of vendor and 256 of url put email at 320.
SAME_SIZE(PFactoryInfo, v3_factory_info);
SAME_FIELD(PFactoryInfo, vendor, v3_factory_info, vendor);
SAME_FIELD(PFactoryInfo, url, v3_factory_info, url);
SAME_FIELD(PFactoryInfo, email, v3_factory_info, email);
SAME_FIELD(PFactoryInfo, flags, v3_factory_info, flags);

// The id takes 16 bytes and cardinality 4, so category starts at 20 and, being 32 long, puts name
// at 52.
SAME_SIZE(PClassInfo, v3_class_info);
SAME_FIELD(PClassInfo, cid, v3_class_info, class_id);
SAME_FIELD(PClassInfo, cardinality, v3_class_info, cardinality);
SAME_FIELD(PClassInfo, category, v3_class_info, category);
SAME_FIELD(PClassInfo, name, v3_class_info, name);

// The record opens with the fields of PClassInfo, so classFlags must start at 116, where the older
// record ends. The id is not listed, but cardinality can sit at the same offset only if the same
// number of bytes comes before it.
SAME_SIZE(PClassInfo2, v3_class_info_2);
SAME_FIELD(PClassInfo2, cardinality, v3_class_info_2, cardinality);
SAME_FIELD(PClassInfo2, category, v3_class_info_2, category);
SAME_FIELD(PClassInfo2, name, v3_class_info_2, name);
SAME_FIELD(PClassInfo2, classFlags, v3_class_info_2, class_flags);
SAME_FIELD(PClassInfo2, subCategories, v3_class_info_2, sub_categories);
SAME_FIELD(PClassInfo2, vendor, v3_class_info_2, vendor);
SAME_FIELD(PClassInfo2, version, v3_class_info_2, version);
SAME_FIELD(PClassInfo2, sdkVersion, v3_class_info_2, sdk_version);

// Here name, vendor, version and the SDK version hold 16-bit characters. The name so takes 128
// bytes instead of 64 and classFlags moves from 116 to 180; one text declared with the wrong
// character type would shift everything behind it.
SAME_SIZE(PClassInfoW, v3_class_info_3);
SAME_FIELD(PClassInfoW, cardinality, v3_class_info_3, cardinality);
SAME_FIELD(PClassInfoW, category, v3_class_info_3, category);
SAME_FIELD(PClassInfoW, name, v3_class_info_3, name);
SAME_FIELD(PClassInfoW, classFlags, v3_class_info_3, class_flags);
SAME_FIELD(PClassInfoW, subCategories, v3_class_info_3, sub_categories);
SAME_FIELD(PClassInfoW, vendor, v3_class_info_3, vendor);
SAME_FIELD(PClassInfoW, version, v3_class_info_3, version);
SAME_FIELD(PClassInfoW, sdkVersion, v3_class_info_3, sdk_version);

// Three 32-bit fields put the name at 12. Its 128 characters of 16 bits take 256 bytes, so busType
// follows at 268.
SAME_SIZE(BusInfo, v3_bus_info);
SAME_FIELD(BusInfo, mediaType, v3_bus_info, media_type);
SAME_FIELD(BusInfo, direction, v3_bus_info, direction);
SAME_FIELD(BusInfo, channelCount, v3_bus_info, channel_count);
SAME_FIELD(BusInfo, name, v3_bus_info, bus_name);
SAME_FIELD(BusInfo, busType, v3_bus_info, bus_type);
SAME_FIELD(BusInfo, flags, v3_bus_info, flags);

// The media type in front is not listed; busIndex at the same offset accounts for it.
SAME_SIZE(RoutingInfo, v3_routing_info);
SAME_FIELD(RoutingInfo, busIndex, v3_routing_info, bus_idx);
SAME_FIELD(RoutingInfo, channel, v3_routing_info, channel);

// Three 32-bit fields take 12 bytes, but on a 64-bit build the double sampleRate starts at 16. The
// check so also covers the four bytes of padding, which a packed record on one side would lack.
SAME_SIZE(ProcessSetup, v3_process_setup);
SAME_FIELD(ProcessSetup, processMode, v3_process_setup, process_mode);
SAME_FIELD(ProcessSetup, symbolicSampleSize, v3_process_setup, symbolic_sample_size);
SAME_FIELD(ProcessSetup, maxSamplesPerBlock, v3_process_setup, max_block_size);
SAME_FIELD(ProcessSetup, sampleRate, v3_process_setup, sample_rate);

SAME_SIZE(AudioBusBuffers, v3_audio_bus_buffers);
SAME_FIELD(AudioBusBuffers, numChannels, v3_audio_bus_buffers, num_channels);
SAME_FIELD(AudioBusBuffers, silenceFlags, v3_audio_bus_buffers, channel_silence_bitset);
// The 32-bit and 64-bit channel pointers share a union, so this line and the next expect the same
// offset. Which one is meant depends on the sample size agreed in ProcessSetup.
SAME_FIELD(AudioBusBuffers, channelBuffers32, v3_audio_bus_buffers, channel_buffers_32);
SAME_FIELD(AudioBusBuffers, channelBuffers64, v3_audio_bus_buffers, channel_buffers_64);

// The host passes this record to process() for each block. Five 32-bit fields take 20 bytes, so on
// a 64-bit build the first pointer starts at 24 after padding, and the remaining pointers follow
// every 8 bytes.
SAME_SIZE(ProcessData, v3_process_data);
SAME_FIELD(ProcessData, processMode, v3_process_data, process_mode);
SAME_FIELD(ProcessData, symbolicSampleSize, v3_process_data, symbolic_sample_size);
SAME_FIELD(ProcessData, numSamples, v3_process_data, nframes);
SAME_FIELD(ProcessData, numInputs, v3_process_data, num_input_buses);
SAME_FIELD(ProcessData, numOutputs, v3_process_data, num_output_buses);
SAME_FIELD(ProcessData, inputs, v3_process_data, inputs);
SAME_FIELD(ProcessData, outputs, v3_process_data, outputs);
// The pointers to interfaces have different types in the two headers, C++ classes here and C
// tables there. Only their place is compared, and that is all the host and the plug-in share.
SAME_FIELD(ProcessData, inputParameterChanges, v3_process_data, input_params);
SAME_FIELD(ProcessData, outputParameterChanges, v3_process_data, output_params);
SAME_FIELD(ProcessData, inputEvents, v3_process_data, input_events);
SAME_FIELD(ProcessData, outputEvents, v3_process_data, output_events);
SAME_FIELD(ProcessData, processContext, v3_process_data, ctx);

// Three texts of 256 bytes each follow the 4-byte id, so stepCount is at 772 and the double
// default value at 776. That is a multiple of 8 already, so no padding comes between them.
SAME_SIZE(ParameterInfo, v3_param_info);
SAME_FIELD(ParameterInfo, id, v3_param_info, param_id);
SAME_FIELD(ParameterInfo, title, v3_param_info, title);
SAME_FIELD(ParameterInfo, shortTitle, v3_param_info, short_title);
SAME_FIELD(ParameterInfo, units, v3_param_info, units);
SAME_FIELD(ParameterInfo, stepCount, v3_param_info, step_count);
SAME_FIELD(ParameterInfo, defaultNormalizedValue, v3_param_info, default_normalised_value);
SAME_FIELD(ParameterInfo, unitId, v3_param_info, unit_id);
SAME_FIELD(ParameterInfo, flags, v3_param_info, flags);

// Channel and pitch are 16-bit and share the first four bytes, so tuning starts at 4. Declaring
// either as 32-bit would move every later field.
SAME_SIZE(NoteOnEvent, v3_event_note_on);
SAME_FIELD(NoteOnEvent, channel, v3_event_note_on, channel);
SAME_FIELD(NoteOnEvent, pitch, v3_event_note_on, pitch);
SAME_FIELD(NoteOnEvent, tuning, v3_event_note_on, tuning);
SAME_FIELD(NoteOnEvent, velocity, v3_event_note_on, velocity);
SAME_FIELD(NoteOnEvent, length, v3_event_note_on, length);
SAME_FIELD(NoteOnEvent, noteId, v3_event_note_on, note_id);

// The order differs from the note-on record: velocity comes directly after pitch, and tuning is
// last. Velocity and tuning are both floats, so a swap would still compile and have the same size;
// only the offsets show it.
SAME_SIZE(NoteOffEvent, v3_event_note_off);
SAME_FIELD(NoteOffEvent, channel, v3_event_note_off, channel);
SAME_FIELD(NoteOffEvent, pitch, v3_event_note_off, pitch);
SAME_FIELD(NoteOffEvent, velocity, v3_event_note_off, velocity);
SAME_FIELD(NoteOffEvent, noteId, v3_event_note_off, note_id);
SAME_FIELD(NoteOffEvent, tuning, v3_event_note_off, tuning);

// These two are compared by size alone. Like the note records they are payloads of an event, and
// the largest payload decides how big Event is.
SAME_SIZE(DataEvent, v3_event_data);
SAME_SIZE(PolyPressureEvent, v3_event_poly_pressure);

SAME_SIZE(Event, v3_event);
SAME_FIELD(Event, busIndex, v3_event, bus_index);
SAME_FIELD(Event, sampleOffset, v3_event, sample_offset);
SAME_FIELD(Event, ppqPosition, v3_event, ppq_position);
SAME_FIELD(Event, flags, v3_event, flags);
SAME_FIELD(Event, type, v3_event, type);
// The payloads share a union, so noteOn's offset is where each of them starts. Flags and type, 16
// bits each, end at byte 20, and on a 64-bit build the union starts at 24 because a payload with a
// pointer needs 8-byte alignment.
SAME_FIELD(Event, noteOn, v3_event, note_on);

// Four integers of the same type, holding edges and not a width and height. Exchanging two of them
// would leave the size unchanged and compile everywhere, so the order is checked field by field.
SAME_SIZE(ViewRect, v3_view_rect);
SAME_FIELD(ViewRect, left, v3_view_rect, left);
SAME_FIELD(ViewRect, top, v3_view_rect, top);
SAME_FIELD(ViewRect, right, v3_view_rect, right);
SAME_FIELD(ViewRect, bottom, v3_view_rect, bottom);

namespace {

// With the Itanium C++ ABI a pointer to a virtual member function holds 1 + the function's byte
// offset in the table; travesty's C tables give the same offset as a field's (after the slots of
// the interfaces they derive from, which its C++ form leaves out).
template <class Pmf>
std::size_t slot_of(Pmf pmf) {
    // Mirrors a member function pointer: the function's place in ptr and the correction of the
    // object pointer in adj, which plays no part in the slot.
    struct Raw {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw;
    // Stops the build where member function pointers have another size, before memcpy could read
    // past one.
    static_assert(sizeof(Pmf) == sizeof(Raw));
    // The language has no cast from a member function pointer to an integer, so its bytes are
    // copied out.
    std::memcpy(&raw, &pmf, sizeof raw);
    // Example for a 64-bit build: IPluginBase::initialize follows three inherited functions, so
    // its byte offset is 24, ptr holds 25, and (25 - 1) / 8 gives slot 3. The function must be
    // virtual; for any other, ptr is a plain address and the result means nothing.
    return static_cast<std::size_t>(raw.ptr - 1) / sizeof(void*);
}

// Turns bytes of a C table into a number of functions. It is used with a field's offset for a
// position and with a table's size for a count, which works because the tables hold nothing but
// function pointers.
constexpr std::size_t slots(std::size_t offset) { return offset / sizeof(void*); }

// Slots already taken by inherited functions: 3 for queryInterface, addRef and release; 5 with
// initialize and terminate added; 7 for the first factory's four on top of FUnknown; 8 with
// getClassInfo2. IPluginFactory3's own functions so begin at slot 8.
constexpr std::size_t kUnknown = 3;
constexpr std::size_t kBase = kUnknown + 2;
constexpr std::size_t kFactory = kUnknown + 4;
constexpr std::size_t kFactory2 = kFactory + 1;

// The name is only for the failure message; the two numbers are the slot in our class and the slot
// in the C table.
struct Slot {
    const char* name;
    std::size_t ours;
    std::size_t theirs;
};

// Our slot comes from the compiled class, the other from the C header's field offset plus the
// inherited slots, so neither number is typed in by hand. The base argument must fit the
// interface's parent: 0 for FUnknown itself, kUnknown when it derives from FUnknown directly,
// kBase when it goes through IPluginBase.
#define SLOT(Iface, fn, base, theirs_struct, field) \
    Slot { #Iface "::" #fn, slot_of(&v::Iface::fn), (base) + slots(offsetof(theirs_struct, field)) }

}  // namespace

// This runs as a test because slot_of goes through memcpy, which a static_assert cannot evaluate.
// Hosts call by position, never by name, so the order of declarations in our header is part of the
// binary interface.
TEST(InterfaceCheck, EveryFunctionSitsInTheSlotAHostCalls) {
    // Example: setActive is the seventh function of IComponent itself, index 6, so with kBase both
    // sides must give 11. Functions with the same signature, such as setState and getState or
    // beginEdit and endEdit, could be exchanged without any compile error, and only this
    // comparison would show it. A function added to one of these interfaces needs a row here.
    const Slot table[] = {
        SLOT(FUnknown, queryInterface, 0, v3_funknown, query_interface),
        SLOT(FUnknown, addRef, 0, v3_funknown, ref),
        SLOT(FUnknown, release, 0, v3_funknown, unref),
        SLOT(IPluginBase, initialize, kUnknown, v3_plugin_base, initialize),
        SLOT(IPluginBase, terminate, kUnknown, v3_plugin_base, terminate),
        SLOT(IPluginFactory, getFactoryInfo, kUnknown, v3_plugin_factory, get_factory_info),
        SLOT(IPluginFactory, countClasses, kUnknown, v3_plugin_factory, num_classes),
        SLOT(IPluginFactory, getClassInfo, kUnknown, v3_plugin_factory, get_class_info),
        SLOT(IPluginFactory, createInstance, kUnknown, v3_plugin_factory, create_instance),
        SLOT(IPluginFactory2, getClassInfo2, kFactory, v3_plugin_factory_2, get_class_info_2),
        SLOT(IPluginFactory3, getClassInfoUnicode, kFactory2, v3_plugin_factory_3, get_class_info_utf16),
        SLOT(IPluginFactory3, setHostContext, kFactory2, v3_plugin_factory_3, set_host_context),
        SLOT(IBStream, read, kUnknown, v3_bstream, read),
        SLOT(IBStream, write, kUnknown, v3_bstream, write),
        SLOT(IBStream, seek, kUnknown, v3_bstream, seek),
        SLOT(IBStream, tell, kUnknown, v3_bstream, tell),
        SLOT(IEventList, getEventCount, kUnknown, v3_event_list, get_event_count),
        SLOT(IEventList, getEvent, kUnknown, v3_event_list, get_event),
        SLOT(IEventList, addEvent, kUnknown, v3_event_list, add_event),
        SLOT(IParamValueQueue, getParameterId, kUnknown, v3_param_value_queue, get_param_id),
        SLOT(IParamValueQueue, getPointCount, kUnknown, v3_param_value_queue, get_point_count),
        SLOT(IParamValueQueue, getPoint, kUnknown, v3_param_value_queue, get_point),
        SLOT(IParamValueQueue, addPoint, kUnknown, v3_param_value_queue, add_point),
        SLOT(IParameterChanges, getParameterCount, kUnknown, v3_param_changes, get_param_count),
        SLOT(IParameterChanges, getParameterData, kUnknown, v3_param_changes, get_param_data),
        SLOT(IParameterChanges, addParameterData, kUnknown, v3_param_changes, add_param_data),
        SLOT(IComponent, getControllerClassId, kBase, v3_component, get_controller_class_id),
        SLOT(IComponent, setIoMode, kBase, v3_component, set_io_mode),
        SLOT(IComponent, getBusCount, kBase, v3_component, get_bus_count),
        SLOT(IComponent, getBusInfo, kBase, v3_component, get_bus_info),
        SLOT(IComponent, getRoutingInfo, kBase, v3_component, get_routing_info),
        SLOT(IComponent, activateBus, kBase, v3_component, activate_bus),
        SLOT(IComponent, setActive, kBase, v3_component, set_active),
        SLOT(IComponent, setState, kBase, v3_component, set_state),
        SLOT(IComponent, getState, kBase, v3_component, get_state),
        SLOT(IAudioProcessor, setBusArrangements, kUnknown, v3_audio_processor, set_bus_arrangements),
        SLOT(IAudioProcessor, getBusArrangement, kUnknown, v3_audio_processor, get_bus_arrangement),
        SLOT(IAudioProcessor, canProcessSampleSize, kUnknown, v3_audio_processor, can_process_sample_size),
        SLOT(IAudioProcessor, getLatencySamples, kUnknown, v3_audio_processor, get_latency_samples),
        SLOT(IAudioProcessor, setupProcessing, kUnknown, v3_audio_processor, setup_processing),
        SLOT(IAudioProcessor, setProcessing, kUnknown, v3_audio_processor, set_processing),
        SLOT(IAudioProcessor, process, kUnknown, v3_audio_processor, process),
        SLOT(IAudioProcessor, getTailSamples, kUnknown, v3_audio_processor, get_tail_samples),
        SLOT(IProcessContextRequirements, getProcessContextRequirements, kUnknown, v3_process_context_requirements,
             get_process_context_requirements),
        SLOT(IEditController, setComponentState, kBase, v3_edit_controller, set_component_state),
        SLOT(IEditController, setState, kBase, v3_edit_controller, set_state),
        SLOT(IEditController, getState, kBase, v3_edit_controller, get_state),
        SLOT(IEditController, getParameterCount, kBase, v3_edit_controller, get_parameter_count),
        SLOT(IEditController, getParameterInfo, kBase, v3_edit_controller, get_parameter_info),
        SLOT(IEditController, getParamStringByValue, kBase, v3_edit_controller, get_parameter_string_for_value),
        SLOT(IEditController, getParamValueByString, kBase, v3_edit_controller, get_parameter_value_for_string),
        SLOT(IEditController, normalizedParamToPlain, kBase, v3_edit_controller, normalised_parameter_to_plain),
        SLOT(IEditController, plainParamToNormalized, kBase, v3_edit_controller, plain_parameter_to_normalised),
        SLOT(IEditController, getParamNormalized, kBase, v3_edit_controller, get_parameter_normalised),
        SLOT(IEditController, setParamNormalized, kBase, v3_edit_controller, set_parameter_normalised),
        SLOT(IEditController, setComponentHandler, kBase, v3_edit_controller, set_component_handler),
        SLOT(IEditController, createView, kBase, v3_edit_controller, create_view),
        SLOT(IMidiMapping, getMidiControllerAssignment, kUnknown, v3_midi_mapping, get_midi_controller_assignment),
        SLOT(IHostApplication, getName, kUnknown, v3_host_application, get_name),
        SLOT(IHostApplication, createInstance, kUnknown, v3_host_application, create_instance),
        SLOT(IComponentHandler, beginEdit, kUnknown, v3_component_handler, begin_edit),
        SLOT(IComponentHandler, performEdit, kUnknown, v3_component_handler, perform_edit),
        SLOT(IComponentHandler, endEdit, kUnknown, v3_component_handler, end_edit),
        SLOT(IComponentHandler, restartComponent, kUnknown, v3_component_handler, restart_component),
        SLOT(IComponentHandler2, setDirty, kUnknown, v3_component_handler2, set_dirty),
        SLOT(IComponentHandler2, requestOpenEditor, kUnknown, v3_component_handler2, request_open_editor),
        SLOT(IComponentHandler2, startGroupEdit, kUnknown, v3_component_handler2, start_group_edit),
        SLOT(IComponentHandler2, finishGroupEdit, kUnknown, v3_component_handler2, finish_group_edit),
        SLOT(IPlugView, isPlatformTypeSupported, kUnknown, v3_plugin_view, is_platform_type_supported),
        SLOT(IPlugView, attached, kUnknown, v3_plugin_view, attached),
        SLOT(IPlugView, removed, kUnknown, v3_plugin_view, removed),
        SLOT(IPlugView, onWheel, kUnknown, v3_plugin_view, on_wheel),
        SLOT(IPlugView, onKeyDown, kUnknown, v3_plugin_view, on_key_down),
        SLOT(IPlugView, onKeyUp, kUnknown, v3_plugin_view, on_key_up),
        SLOT(IPlugView, getSize, kUnknown, v3_plugin_view, get_size),
        SLOT(IPlugView, onSize, kUnknown, v3_plugin_view, on_size),
        SLOT(IPlugView, onFocus, kUnknown, v3_plugin_view, on_focus),
        SLOT(IPlugView, setFrame, kUnknown, v3_plugin_view, set_frame),
        SLOT(IPlugView, canResize, kUnknown, v3_plugin_view, can_resize),
        SLOT(IPlugView, checkSizeConstraint, kUnknown, v3_plugin_view, check_size_constraint),
        SLOT(IPlugFrame, resizeView, kUnknown, v3_plugin_frame, resize_view),
        SLOT(IEventHandler, onFDIsSet, kUnknown, v3_event_handler, on_fd_is_set),
        SLOT(ITimerHandler, onTimer, kUnknown, v3_timer_handler, on_timer),
        SLOT(IRunLoop, registerEventHandler, kUnknown, v3_run_loop, register_event_handler),
        SLOT(IRunLoop, unregisterEventHandler, kUnknown, v3_run_loop, unregister_event_handler),
        SLOT(IRunLoop, registerTimer, kUnknown, v3_run_loop, register_timer),
        SLOT(IRunLoop, unregisterTimer, kUnknown, v3_run_loop, unregister_timer),
    };
    // EXPECT instead of ASSERT, so one run lists every misplaced function by name. That helps
    // because one inserted or missing declaration shifts all the functions after it.
    for (const Slot& s : table) EXPECT_EQ(s.ours, s.theirs) << s.name;
}

// Each table ends with the last function the host knows: a function missing at the end would let
// a host call past our table, which the slot check above cannot see.
TEST(InterfaceCheck, TablesEndWhereTheHostsEnd) {
    // The last slot plus one is the length of our table. IComponent has nine functions of its own,
    // so getState must be in slot 13 and both sides give 14. A function declared after getState in
    // our header would not be noticed by this line, which starts from getState by name.
    EXPECT_EQ(slot_of(&v::IComponent::getState) + 1, kBase + slots(sizeof(v3_component)));
    // Eight own functions after the three of FUnknown: 11 on both sides.
    EXPECT_EQ(slot_of(&v::IAudioProcessor::getTailSamples) + 1, kUnknown + slots(sizeof(v3_audio_processor)));
    // Thirteen own functions after the five inherited through IPluginBase: 18 on both sides.
    EXPECT_EQ(slot_of(&v::IEditController::createView) + 1, kBase + slots(sizeof(v3_edit_controller)));
    // Checking the newest factory covers the older ones too, since their functions lie in front of
    // its own in the same table: 8 inherited and 2 own make 10.
    EXPECT_EQ(slot_of(&v::IPluginFactory3::setHostContext) + 1, kFactory2 + slots(sizeof(v3_plugin_factory_3)));
    // Twelve own functions after the three of FUnknown: 15 on both sides.
    EXPECT_EQ(slot_of(&v::IPlugView::checkSizeConstraint) + 1, kUnknown + slots(sizeof(v3_plugin_view)));
}
