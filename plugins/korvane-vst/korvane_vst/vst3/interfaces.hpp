#pragma once
// The VST3 interfaces, both the ones the instrument implements and the ones it calls on its host
// (and the test host implements). Each is a struct of pure virtual functions in the interface's
// slot order, with no virtual destructor, so that with the Itanium C++ ABI its table of functions
// is exactly the table a host calls through: never reorder, insert or remove a function. Every
// function is noexcept: nothing may unwind across a host's C or C++ frames of another build.
// Where the interfaces pass a record or an out value by reference, it is declared a pointer here:
// the calling convention is the same, and a null from a host can then be checked without
// undefined behaviour.
//
// Beside each interface, its identifier (`iid_...`), in the Linux byte order of `make_uid`.
#include "korvane_vst/vst3/records.hpp"
#include "korvane_vst/vst3/types.hpp"

namespace korvane_vst::vst3 {

struct IPlugView;
struct IComponentHandler;

struct FUnknown {
    virtual tresult queryInterface(const TUID iid, void** obj) noexcept = 0;
    virtual uint32 addRef() noexcept = 0;
    virtual uint32 release() noexcept = 0;

protected:
    ~FUnknown() = default;  // objects go with their last release, never by delete through here
};
inline constexpr Uid iid_FUnknown = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

// ---- module side ----

struct IPluginBase : FUnknown {
    virtual tresult initialize(FUnknown* context) noexcept = 0;
    virtual tresult terminate() noexcept = 0;

protected:
    ~IPluginBase() = default;
};
inline constexpr Uid iid_IPluginBase = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

struct IPluginFactory : FUnknown {
    virtual tresult getFactoryInfo(PFactoryInfo* info) noexcept = 0;
    virtual int32 countClasses() noexcept = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) noexcept = 0;
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) noexcept = 0;

protected:
    ~IPluginFactory() = default;
};
inline constexpr Uid iid_IPluginFactory = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

struct IPluginFactory2 : IPluginFactory {
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) noexcept = 0;

protected:
    ~IPluginFactory2() = default;
};
inline constexpr Uid iid_IPluginFactory2 = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

struct IPluginFactory3 : IPluginFactory2 {
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept = 0;
    virtual tresult setHostContext(FUnknown* context) noexcept = 0;

protected:
    ~IPluginFactory3() = default;
};
inline constexpr Uid iid_IPluginFactory3 = make_uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

// ---- host side: streams, events and parameter changes ----

struct IBStream : FUnknown {
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) noexcept = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) noexcept = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) noexcept = 0;
    virtual tresult tell(int64* pos) noexcept = 0;

protected:
    ~IBStream() = default;
};
inline constexpr Uid iid_IBStream = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

struct IEventList : FUnknown {
    virtual int32 getEventCount() noexcept = 0;
    virtual tresult getEvent(int32 index, Event* event) noexcept = 0;
    virtual tresult addEvent(Event* event) noexcept = 0;

protected:
    ~IEventList() = default;
};
inline constexpr Uid iid_IEventList = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

struct IParamValueQueue : FUnknown {
    virtual ParamID getParameterId() noexcept = 0;
    virtual int32 getPointCount() noexcept = 0;
    virtual tresult getPoint(int32 index, int32* sampleOffset, ParamValue* value) noexcept = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32* index) noexcept = 0;

protected:
    ~IParamValueQueue() = default;
};
inline constexpr Uid iid_IParamValueQueue = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

struct IParameterChanges : FUnknown {
    virtual int32 getParameterCount() noexcept = 0;
    virtual IParamValueQueue* getParameterData(int32 index) noexcept = 0;
    virtual IParamValueQueue* addParameterData(const ParamID* id, int32* index) noexcept = 0;

protected:
    ~IParameterChanges() = default;
};
inline constexpr Uid iid_IParameterChanges = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

// ---- the instrument's object ----

struct IComponent : IPluginBase {
    virtual tresult getControllerClassId(TUID classId) noexcept = 0;
    virtual tresult setIoMode(IoMode mode) noexcept = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) noexcept = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) noexcept = 0;
    virtual tresult getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) noexcept = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) noexcept = 0;
    virtual tresult setActive(TBool state) noexcept = 0;
    virtual tresult setState(IBStream* state) noexcept = 0;
    virtual tresult getState(IBStream* state) noexcept = 0;

protected:
    ~IComponent() = default;
};
inline constexpr Uid iid_IComponent = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

struct IAudioProcessor : FUnknown {
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) noexcept = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) noexcept = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) noexcept = 0;
    virtual uint32 getLatencySamples() noexcept = 0;
    virtual tresult setupProcessing(ProcessSetup* setup) noexcept = 0;
    virtual tresult setProcessing(TBool state) noexcept = 0;
    virtual tresult process(ProcessData* data) noexcept = 0;
    virtual uint32 getTailSamples() noexcept = 0;

protected:
    ~IAudioProcessor() = default;
};
inline constexpr Uid iid_IAudioProcessor = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

struct IProcessContextRequirements : FUnknown {
    virtual uint32 getProcessContextRequirements() noexcept = 0;

protected:
    ~IProcessContextRequirements() = default;
};
inline constexpr Uid iid_IProcessContextRequirements =
    make_uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

struct IEditController : IPluginBase {
    virtual tresult setComponentState(IBStream* state) noexcept = 0;
    virtual tresult setState(IBStream* state) noexcept = 0;
    virtual tresult getState(IBStream* state) noexcept = 0;
    virtual int32 getParameterCount() noexcept = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo* info) noexcept = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) noexcept = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) noexcept = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) noexcept = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) noexcept = 0;
    virtual ParamValue getParamNormalized(ParamID id) noexcept = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) noexcept = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) noexcept = 0;
    virtual IPlugView* createView(FIDString name) noexcept = 0;

protected:
    ~IEditController() = default;
};
inline constexpr Uid iid_IEditController = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

struct IMidiMapping : FUnknown {
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID* id) noexcept = 0;

protected:
    ~IMidiMapping() = default;
};
inline constexpr Uid iid_IMidiMapping = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

// Interfaces a host may ask the instrument for and that it deliberately does not offer: it is
// one object with no separate controller to connect, no second controller generation and no
// units. Only their identifiers are needed.
inline constexpr Uid iid_IConnectionPoint = make_uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid iid_IEditController2 = make_uid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
inline constexpr Uid iid_IUnitInfo = make_uid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

// ---- host side: the host itself and its handler of parameter edits ----

struct IHostApplication : FUnknown {
    virtual tresult getName(String128 name) noexcept = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) noexcept = 0;

protected:
    ~IHostApplication() = default;
};
inline constexpr Uid iid_IHostApplication = make_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

struct IComponentHandler : FUnknown {
    virtual tresult beginEdit(ParamID id) noexcept = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) noexcept = 0;
    virtual tresult endEdit(ParamID id) noexcept = 0;
    virtual tresult restartComponent(int32 flags) noexcept = 0;

protected:
    ~IComponentHandler() = default;
};
inline constexpr Uid iid_IComponentHandler = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

struct IComponentHandler2 : FUnknown {
    virtual tresult setDirty(TBool state) noexcept = 0;
    virtual tresult requestOpenEditor(FIDString name) noexcept = 0;
    virtual tresult startGroupEdit() noexcept = 0;
    virtual tresult finishGroupEdit() noexcept = 0;

protected:
    ~IComponentHandler2() = default;
};
inline constexpr Uid iid_IComponentHandler2 = make_uid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);

// ---- the editor and, on Linux, the host's run loop that drives it ----

struct IPlugFrame;

struct IPlugView : FUnknown {
    virtual tresult isPlatformTypeSupported(FIDString type) noexcept = 0;
    virtual tresult attached(void* parent, FIDString type) noexcept = 0;
    virtual tresult removed() noexcept = 0;
    virtual tresult onWheel(float distance) noexcept = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) noexcept = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) noexcept = 0;
    virtual tresult getSize(ViewRect* size) noexcept = 0;
    virtual tresult onSize(ViewRect* newSize) noexcept = 0;
    virtual tresult onFocus(TBool state) noexcept = 0;
    virtual tresult setFrame(IPlugFrame* frame) noexcept = 0;
    virtual tresult canResize() noexcept = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) noexcept = 0;

protected:
    ~IPlugView() = default;
};
inline constexpr Uid iid_IPlugView = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

struct IPlugFrame : FUnknown {
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) noexcept = 0;

protected:
    ~IPlugFrame() = default;
};
inline constexpr Uid iid_IPlugFrame = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

struct IEventHandler : FUnknown {
    virtual void onFDIsSet(FileDescriptor fd) noexcept = 0;

protected:
    ~IEventHandler() = default;
};
inline constexpr Uid iid_IEventHandler = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

struct ITimerHandler : FUnknown {
    virtual void onTimer() noexcept = 0;

protected:
    ~ITimerHandler() = default;
};
inline constexpr Uid iid_ITimerHandler = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

struct IRunLoop : FUnknown {
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) noexcept = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) noexcept = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) noexcept = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) noexcept = 0;

protected:
    ~IRunLoop() = default;
};
inline constexpr Uid iid_IRunLoop = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

}  // namespace korvane_vst::vst3
