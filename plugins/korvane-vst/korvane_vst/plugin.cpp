/*
 * Gives the host one object that is component, processor, controller and MIDI mapping together,
 * backed by a hosted application that ensure() builds on demand. setupProcessing stores the rate
 * and block size; it, setActive and createView then go through ensure(), which puts a new sound
 * into sound_ when it builds. The kept record guards the application and the host record guards
 * the handler and edit value, both shared with the editor. terminate takes the sound out before it
 * drops the application. Builds and conversions of parameter texts run inside guarded, so a throw
 * becomes a result code or a null view.
 */
#include "korvane_vst/plugin.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "korvane_vst/params.hpp"
#include "korvane_vst/utf16.hpp"
#include "korvane_vst/view/view.hpp"

namespace korvane_vst {
namespace {

using namespace vst3;

// FUnknown and IPluginBase are bases of several tables, so a direct cast would be ambiguous. Both
// go through IComponent, and a host that compares FUnknown pointers to identify the object gets
// the same one each time.
const Lookup<Plugin> kLookup[] = {
    {&iid_FUnknown, [](Plugin& p) noexcept -> void* { return static_cast<IComponent*>(&p); }},
    {&iid_IPluginBase, [](Plugin& p) noexcept -> void* { return static_cast<IComponent*>(&p); }},
    {&iid_IComponent, [](Plugin& p) noexcept -> void* { return static_cast<IComponent*>(&p); }},
    {&iid_IAudioProcessor, [](Plugin& p) noexcept -> void* { return static_cast<IAudioProcessor*>(&p); }},
    {&iid_IProcessContextRequirements,
     [](Plugin& p) noexcept -> void* { return static_cast<IProcessContextRequirements*>(&p); }},
    {&iid_IEditController, [](Plugin& p) noexcept -> void* { return static_cast<IEditController*>(&p); }},
    {&iid_IMidiMapping, [](Plugin& p) noexcept -> void* { return static_cast<IMidiMapping*>(&p); }},
};

// The two buses: MIDI in on all 16 channels, stereo out.
struct Bus {
    MediaType media;
    BusDirection direction;
    std::string_view name;
    int32 channels;
};
constexpr Bus kBuses[] = {
    {kEvent, kInput, "MIDI in", 16},
    {kAudio, kOutput, "Output", 2},
};

// One bus per pair of media and direction is all the table holds; audio in and MIDI out give null.
const Bus* find_bus(MediaType media, BusDirection direction) noexcept {
    for (const Bus& bus : kBuses) {
        if (bus.media == media && bus.direction == direction) return &bus;
    }
    return nullptr;
}

// Set-up rates the instrument renders at, both bounds allowed; NaN fails both comparisons.
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 768000.0;

}  // namespace

Plugin::Plugin(Builder build)
    : build_(std::move(build)), kept_(std::make_shared<KeptCell>()), host_(std::make_shared<Host>()) {}

// Members are destroyed in reverse order of declaration, so without this swap kept_ would go
// before sound_ and could take the application down first.
Plugin::~Plugin() { sound_.swap(nullptr); }

Plugin* Plugin::create() {
    return create([](std::uint32_t rate, std::optional<std::string_view> kept,
                     const std::optional<std::filesystem::path>& home) {
        return korvane::live::hosted::Hosted::create(rate, kept, home);
    });
}

Plugin* Plugin::create(Builder build) { return new (std::nothrow) Plugin(std::move(build)); }

std::span<const Lookup<Plugin>> Plugin::lookup() noexcept { return kLookup; }

tresult Plugin::queryInterface(const TUID iid, void** obj) noexcept { return query(iid, obj); }
uint32 Plugin::addRef() noexcept { return add_ref(); }
uint32 Plugin::release() noexcept { return drop(); }

std::string Plugin::host_name() const {
    std::lock_guard guard(host_name_lock_);
    return host_name_;
}

// The name is optional: a null context, a host without IHostApplication or a throw still answers
// kResultOk, and initialization goes on without it.
tresult Plugin::initialize(FUnknown* context) noexcept {
    return guarded(kResultOk, [&] {
        if (context == nullptr) return kResultOk;
        void* found = nullptr;
        if (context->queryInterface(iid_IHostApplication.bytes, &found) != kResultOk || found == nullptr) {
            return kResultOk;
        }
        auto* app = static_cast<IHostApplication*>(found);
        String128 name{};
        if (app->getName(name) == kResultOk) {
            std::string text = from_utf16(name, std::size(name));
            // The text is converted before the lock is taken, so only the move happens under it.
            std::lock_guard guard(host_name_lock_);
            host_name_ = std::move(text);
        }
        app->release();
        return kResultOk;
    });
}

tresult Plugin::terminate() noexcept {
    {
        // Sounds are swapped only under the kept record's lock, so a build on another thread
        // never puts its sound in after this one has gone.
        std::lock_guard guard(kept_->lock);
        sound_.swap(nullptr);
        // Dropping the application waits for what it still writes; nothing may escape into the host.
        try {
            kept_->kept.reset();
        } catch (...) {
        }
    }
    // Done after the block above has let go of the kept record's lock, because the host record's
    // lock is never held together with another.
    host_->set_handler(nullptr);
    // An instance holds a sound and an application: what they held goes back to the system.
    korvane_core::stream::layers::trim_heap_soon();
    return kResultOk;
}

// ---- component ----

tresult Plugin::getControllerClassId(TUID) noexcept { return kNotImplemented; }

tresult Plugin::setIoMode(IoMode) noexcept { return kResultOk; }

int32 Plugin::getBusCount(MediaType type, BusDirection dir) noexcept { return find_bus(type, dir) ? 1 : 0; }

tresult Plugin::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) noexcept {
    const Bus* found = find_bus(type, dir);
    // With one bus per pair, 0 is the only valid index. All arguments are checked before the first
    // write, so a refused call leaves the caller's record as it was.
    if (found == nullptr || index != 0 || bus == nullptr) return kInvalidArgument;
    bus->mediaType = found->media;
    bus->direction = found->direction;
    bus->channelCount = found->channels;
    copy_text16(found->name, bus->name, std::size(bus->name));
    bus->busType = kMain;
    bus->flags = kDefaultActive;
    return kResultOk;
}

tresult Plugin::getRoutingInfo(RoutingInfo*, RoutingInfo*) noexcept { return kNotImplemented; }

tresult Plugin::activateBus(MediaType, BusDirection, int32, TBool) noexcept { return kResultOk; }

tresult Plugin::setActive(TBool state) noexcept {
    // Deactivation keeps the application and its sound, so activating again at the same rate needs
    // no new build.
    if (!state) return kResultOk;
    return guarded(kResultFalse, [&] { return ensure() ? kResultOk : kResultFalse; });
}

// ---- audio processor ----

tresult Plugin::setBusArrangements(SpeakerArrangement*, int32 numIns, SpeakerArrangement* outputs,
                                   int32 numOuts) noexcept {
    // The only arrangement taken is no input and one stereo output; a refusal changes nothing, and
    // getBusArrangement goes on reporting stereo.
    const bool stereo_out_only = numIns == 0 && numOuts == 1 && outputs != nullptr && outputs[0] == kStereo;
    return stereo_out_only ? kResultOk : kResultFalse;
}

tresult Plugin::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) noexcept {
    if (dir != kOutput || index != 0 || arr == nullptr) return kInvalidArgument;
    *arr = kStereo;
    return kResultOk;
}

tresult Plugin::canProcessSampleSize(int32 symbolicSampleSize) noexcept {
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 Plugin::getLatencySamples() noexcept { return sound_.latency(); }

tresult Plugin::setupProcessing(ProcessSetup* setup) noexcept {
    if (setup == nullptr) return kInvalidArgument;
    const double rate = setup->sampleRate;
    // The negated range also refuses a NaN. A refused rate leaves the stored rate and block size
    // as they were.
    if (!(rate >= kLowestRate && rate <= kHighestRate)) return kResultFalse;
    // Both values are stored before ensure(), which builds at the stored rate. They stay stored
    // even when the build fails.
    sample_rate_.store(rate);
    largest_block_.store(setup->maxSamplesPerBlock < 0 ? 0 : static_cast<std::uint64_t>(setup->maxSamplesPerBlock));
    return guarded(kResultFalse, [&] {
        // Building holds the kept record's lock, so ensure() has to return before the guard below
        // takes it: a std::mutex cannot be locked twice by one thread.
        if (!ensure()) return kResultFalse;
        // The block size may have changed even where the rate did not: the line is said again.
        std::lock_guard guard(kept_->lock);
        // Checked again because terminate on another thread may have dropped the application since
        // ensure() let go of the lock. The rate told is the one the application was built for.
        if (kept_->kept) kept_->kept->app.app().host_name = host_said(kept_->kept->rate);
        return kResultOk;
    });
}

tresult Plugin::setProcessing(TBool) noexcept { return kResultOk; }

// An infinite tail asks the host to go on processing after the last note instead of cutting the
// sound off.
uint32 Plugin::getTailSamples() noexcept { return kInfiniteTail; }

uint32 Plugin::getProcessContextRequirements() noexcept { return 0; }

// ---- edit controller ----

tresult Plugin::setComponentState(IBStream*) noexcept { return kResultOk; }

int32 Plugin::getParameterCount() noexcept { return static_cast<int32>(PARAMETERS.size()); }

tresult Plugin::getParameterInfo(int32 paramIndex, ParameterInfo* info) noexcept {
    // The index is a position in PARAMETERS, while the other parameter calls take an id. The two
    // match only because the table lists ids 0 to 3 in order.
    if (paramIndex < 0 || paramIndex >= getParameterCount() || info == nullptr) return kInvalidArgument;
    const Parameter& p = PARAMETERS[static_cast<std::size_t>(paramIndex)];
    // Zeroed first, so that fields not filled below reach the host as 0 rather than as leftover
    // bytes.
    std::memset(info, 0, sizeof *info);
    info->id = p.id;
    copy_text16(p.title, info->title, std::size(info->title));
    copy_text16(p.title, info->shortTitle, std::size(info->shortTitle));
    info->stepCount = p.step_count;
    info->flags = p.flags;
    return kResultOk;
}

tresult Plugin::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) noexcept {
    if (id != SUSTAIN_PEDAL || string == nullptr) return kInvalidArgument;
    return guarded(kInternalError, [&] {
        copy_text16(sustain_text(valueNormalized), string, 128);
        return kResultOk;
    });
}

tresult Plugin::getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) noexcept {
    if (id != SUSTAIN_PEDAL || string == nullptr || valueNormalized == nullptr) return kInvalidArgument;
    return guarded(kInternalError, [&] {
        // The view is built from the bare pointer, so the host's text must end in a zero unit. A
        // text that cannot be read leaves the caller's value untouched.
        const std::optional<double> value = sustain_from_text(std::u16string_view(string));
        if (!value) return kInvalidArgument;
        *valueNormalized = *value;
        return kResultOk;
    });
}

// Plain and normalized values are the same 0..1 number here; the 0 to 127 scale exists only in the
// pedal's texts.
ParamValue Plugin::normalizedParamToPlain(ParamID, ParamValue valueNormalized) noexcept { return valueNormalized; }

ParamValue Plugin::plainParamToNormalized(ParamID, ParamValue plainValue) noexcept { return plainValue; }

ParamValue Plugin::getParamNormalized(ParamID id) noexcept {
    switch (id) {
        case SUSTAIN_PEDAL: return sustain_.load();
        case SOUND_EDITED: return host_->edit_value();
        // The two "off" parameters keep no value and read back as 0, as does an unknown id.
        default: return 0.0;
    }
}

tresult Plugin::setParamNormalized(ParamID id, ParamValue value) noexcept {
    switch (id) {
        case SUSTAIN_PEDAL:
            // Kept as given, out-of-range values included (the host reads back what it wrote);
            // only a NaN, which would poison the pedal, is taken as 0.
            sustain_.store(std::isnan(value) ? 0.0 : value);
            return kResultOk;
        case ALL_SOUND_OFF:
        // Accepted so the host sees no error, but nothing is stored.
        case ALL_NOTES_OFF: return kResultOk;
        // Unlike the pedal's value, this one is clamped, so a host that writes 1.5 reads back 1.0.
        case SOUND_EDITED: host_->set_edit_value(value); return kResultOk;
        default: return kInvalidArgument;
    }
}

tresult Plugin::setComponentHandler(IComponentHandler* handler) noexcept {
    host_->set_handler(handler);
    return kResultOk;
}

IPlugView* Plugin::createView(FIDString name) noexcept {
    if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
    return guarded<IPlugView*>(nullptr, [&]() -> IPlugView* {
        // The editor draws the application: it is built on the way when none runs yet.
        if (!ensure()) return nullptr;
        // The host-output height stands unless the application is found in another output mode.
        // The lock is held just for that look and is free again before the view is created.
        std::int32_t height = view::HOST_HEIGHT;
        {
            std::lock_guard guard(kept_->lock);
            constexpr std::uint32_t HOST_MODE = 3;
            if (kept_->kept && kept_->kept->app.app().output_mode != HOST_MODE) height = view::OWN_OUTPUT_HEIGHT;
        }
        return view::View::create(kept_, host_, height);
    });
}

// ---- MIDI mapping ----

tresult Plugin::getMidiControllerAssignment(int32 busIndex, int16, CtrlNumber midiControllerNumber,
                                            ParamID* id) noexcept {
    // The channel is ignored, so controller 64 gives the sustain pedal on all of them. A
    // controller without a parameter, such as 7, answers kResultFalse and leaves the caller's id
    // unwritten.
    const std::optional<ParamID> param = controller_parameter(midiControllerNumber);
    if (busIndex != 0 || !param || id == nullptr) return kResultFalse;
    *id = *param;
    return kResultOk;
}

}  // namespace korvane_vst
