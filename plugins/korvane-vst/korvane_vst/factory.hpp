#pragma once
// The module's class factory: describes the one instrument class and makes its instances. It
// keeps no state, so any host thread may call it at any time and two factories behave alike.
// Creating an instance allocates the plug-in object; nothing else here allocates.
#include <span>

#include "korvane_vst/object.hpp"
#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst {

// One table serves all three factory generations: each extends the one before it, so the
// IPluginFactory and IPluginFactory2 views of the object are prefixes of the IPluginFactory3 table.
class Factory final : public vst3::IPluginFactory3, public Counted<Factory> {
public:
    // A new factory with a count of 1, or null when memory ran out.
    static Factory* create() noexcept;

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override;
    vst3::uint32 release() noexcept override;

    vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) noexcept override;
    vst3::int32 countClasses() noexcept override;
    vst3::tresult getClassInfo(vst3::int32 index, vst3::PClassInfo* info) noexcept override;
    vst3::tresult createInstance(vst3::FIDString cid, vst3::FIDString iid, void** obj) noexcept override;
    vst3::tresult getClassInfo2(vst3::int32 index, vst3::PClassInfo2* info) noexcept override;
    vst3::tresult getClassInfoUnicode(vst3::int32 index, vst3::PClassInfoW* info) noexcept override;
    vst3::tresult setHostContext(vst3::FUnknown* context) noexcept override;

    static std::span<const Lookup<Factory>> lookup() noexcept;

private:
    friend class Counted<Factory>;
    Factory() = default;
    ~Factory() = default;
};

}  // namespace korvane_vst
