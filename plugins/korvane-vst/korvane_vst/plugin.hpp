#pragma once
// The instrument's one object: component, audio processor, process-context requirements, edit
// controller and MIDI mapping at once, so a host finds no separate controller to connect.
//
// Threads: hosts call set-up, activation, state, parameters and the editor on their
// user-interface thread and `process` on their audio thread; any function may come from any
// thread. Shared values are atomics or sit behind their own lock; the host record's lock is never
// held with another. `process` allocates, frees and locks nothing.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvane/live/hosted/hosted.hpp"
#include "korvane_vst/host.hpp"
#include "korvane_vst/kept.hpp"
#include "korvane_vst/object.hpp"
#include "korvane_vst/sound.hpp"
#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst {

// IComponent and IEditController both have `setState` and `getState` with one signature but
// different jobs: the component's carry the sound, the controller's carry nothing. These two
// tables give each its own final function, which calls the object's named one.
template <class Self>
struct ComponentTable : vst3::IComponent {
    vst3::tresult setState(vst3::IBStream* state) noexcept final { return self().set_component_state(state); }
    vst3::tresult getState(vst3::IBStream* state) noexcept final { return self().get_component_state(state); }

protected:
    ~ComponentTable() = default;

private:
    Self& self() noexcept { return static_cast<Self&>(*this); }
};

template <class Self>
struct ControllerTable : vst3::IEditController {
    vst3::tresult setState(vst3::IBStream*) noexcept final { return vst3::kResultOk; }
    vst3::tresult getState(vst3::IBStream*) noexcept final { return vst3::kResultOk; }

protected:
    ~ControllerTable() = default;
};

class Plugin final : public ComponentTable<Plugin>,
                     public vst3::IAudioProcessor,
                     public vst3::IProcessContextRequirements,
                     public ControllerTable<Plugin>,
                     public vst3::IMidiMapping,
                     public Counted<Plugin> {
public:
    // How the hosted application is built: rate, the sound to start from, the home folder (none
    // when no home is known: the application then keeps no files).
    using Builder = std::function<std::expected<korvane::live::hosted::Built, std::string>(
        std::uint32_t rate, std::optional<std::string_view> kept, const std::optional<std::filesystem::path>& home)>;

    // A new object with a count of 1, or null when memory ran out (its shared records may also
    // throw std::bad_alloc). The second form builds its application with `build` (tests).
    static Plugin* create();
    static Plugin* create(Builder build);

    static std::span<const Lookup<Plugin>> lookup() noexcept;

    // FUnknown, one for all five tables.
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override;
    vst3::uint32 release() noexcept override;

    // IPluginBase, in both the component's and the controller's table.
    vst3::tresult initialize(vst3::FUnknown* context) noexcept override;
    vst3::tresult terminate() noexcept override;

    // IComponent.
    vst3::tresult getControllerClassId(vst3::TUID classId) noexcept override;
    vst3::tresult setIoMode(vst3::IoMode mode) noexcept override;
    vst3::int32 getBusCount(vst3::MediaType type, vst3::BusDirection dir) noexcept override;
    vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                             vst3::BusInfo* bus) noexcept override;
    vst3::tresult getRoutingInfo(vst3::RoutingInfo* inInfo, vst3::RoutingInfo* outInfo) noexcept override;
    vst3::tresult activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                              vst3::TBool state) noexcept override;
    vst3::tresult setActive(vst3::TBool state) noexcept override;
    vst3::tresult set_component_state(vst3::IBStream* state) noexcept;
    vst3::tresult get_component_state(vst3::IBStream* state) noexcept;

    // IAudioProcessor.
    vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                     vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) noexcept override;
    vst3::tresult getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                    vst3::SpeakerArrangement* arr) noexcept override;
    vst3::tresult canProcessSampleSize(vst3::int32 symbolicSampleSize) noexcept override;
    vst3::uint32 getLatencySamples() noexcept override;
    vst3::tresult setupProcessing(vst3::ProcessSetup* setup) noexcept override;
    vst3::tresult setProcessing(vst3::TBool state) noexcept override;
    vst3::tresult process(vst3::ProcessData* data) noexcept override;
    vst3::uint32 getTailSamples() noexcept override;

    // IProcessContextRequirements.
    vst3::uint32 getProcessContextRequirements() noexcept override;

    // IEditController (its state functions are in ControllerTable).
    vst3::tresult setComponentState(vst3::IBStream* state) noexcept override;
    vst3::int32 getParameterCount() noexcept override;
    vst3::tresult getParameterInfo(vst3::int32 paramIndex, vst3::ParameterInfo* info) noexcept override;
    vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized,
                                        vst3::String128 string) noexcept override;
    vst3::tresult getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                        vst3::ParamValue* valueNormalized) noexcept override;
    vst3::ParamValue normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) noexcept override;
    vst3::ParamValue plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) noexcept override;
    vst3::ParamValue getParamNormalized(vst3::ParamID id) noexcept override;
    vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) noexcept override;
    vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) noexcept override;
    vst3::IPlugView* createView(vst3::FIDString name) noexcept override;

    // IMidiMapping.
    vst3::tresult getMidiControllerAssignment(vst3::int32 busIndex, vst3::int16 channel,
                                              vst3::CtrlNumber midiControllerNumber,
                                              vst3::ParamID* id) noexcept override;

    // The host's name as its IHostApplication gave it; empty until then.
    std::string host_name() const;
    // The host record, shared with the editor.
    const std::shared_ptr<Host>& host() const noexcept { return host_; }
    // The kept record, shared with the editor.
    const std::shared_ptr<KeptCell>& kept() const noexcept { return kept_; }

    // Builds the hosted application at the set-up rate (48000 Hz before any set-up) unless one
    // runs at that rate, starting from the pending state, else the running application's sound;
    // then swaps the new sound in for `process`. On failure everything running stays as it was
    // and a pending state stays pending. The calling host thread waits for the build.
    std::expected<void, std::string> ensure();
    // The host line: the host's name, the rate and the largest block.
    std::string host_said(std::uint32_t rate) const;

private:
    friend class Counted<Plugin>;
    explicit Plugin(Builder build);
    // The sound goes before the application, as at `terminate`.
    ~Plugin();

    // The home folder of a new application: the bundle's "home.txt", KORVANE_HOME, the product's
    // Documents folder, the fallback folder; none when none of them is known.
    static std::optional<std::filesystem::path> find_home();

    Builder build_;
    std::mutex pending_lock_;
    std::optional<std::string> pending_;
    mutable std::mutex host_name_lock_;
    std::string host_name_;
    SoundSlot sound_;
    // Written by set-up and parameter calls on one host thread, read on others.
    std::atomic<double> sample_rate_{0.0};
    std::atomic<double> sustain_{0.0};
    std::atomic<std::uint64_t> largest_block_{0};
    std::shared_ptr<KeptCell> kept_;
    std::shared_ptr<Host> host_;
};

}  // namespace korvane_vst
