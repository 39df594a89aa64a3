/*
 * Answers a VST3 host that asks what the module contains and wants an instance of it. A host reads
 * the maker's record and the class count, then the class record in whichever of three forms it
 * knows, and passes the class identifier back to createInstance, which makes a Plugin. The texts
 * come from the constants in class_info.hpp and from the current product, so the factory keeps no
 * state of its own here between calls.
 */
#include "korvane_vst/factory.hpp"

#include <cstring>
#include <new>

#include "korvane/product/product.hpp"
#include "korvane_vst/class_info.hpp"
#include "korvane_vst/plugin.hpp"
#include "korvane_vst/utf16.hpp"

namespace korvane_vst {
namespace {

using namespace vst3;

// Each row casts to the interface before the pointer becomes void*, because the host will use the
// bare address as exactly that interface. The FUnknown row gives the same pointer as the
// IPluginFactory row, so the object has one identity under both.
const Lookup<Factory> kLookup[] = {
    {&iid_FUnknown, [](Factory& f) noexcept -> void* { return static_cast<IPluginFactory*>(&f); }},
    {&iid_IPluginFactory, [](Factory& f) noexcept -> void* { return static_cast<IPluginFactory*>(&f); }},
    {&iid_IPluginFactory2, [](Factory& f) noexcept -> void* { return static_cast<IPluginFactory2*>(&f); }},
    {&iid_IPluginFactory3, [](Factory& f) noexcept -> void* { return static_cast<IPluginFactory3*>(&f); }},
};

// The fields the three class records share, in the order they begin every one of them.
template <class Record>
void fill_common(Record& info) noexcept {
    std::memcpy(info.cid, CLASS_ID.bytes, sizeof info.cid);
    info.cardinality = kManyInstances;
    copy_text(kVstAudioEffectClass, info.category, sizeof info.category);
}

}  // namespace

// Without memory this gives null; a throwing new would end the host's process at the noexcept.
Factory* Factory::create() noexcept { return new (std::nothrow) Factory(); }

std::span<const Lookup<Factory>> Factory::lookup() noexcept { return kLookup; }

tresult Factory::queryInterface(const TUID iid, void** obj) noexcept { return query(iid, obj); }
uint32 Factory::addRef() noexcept { return add_ref(); }
uint32 Factory::release() noexcept { return drop(); }

tresult Factory::getFactoryInfo(PFactoryInfo* info) noexcept {
    if (info == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    copy_text(VENDOR, info->vendor, sizeof info->vendor);
    copy_text(VENDOR_WEB, info->url, sizeof info->url);
    copy_text(VENDOR_EMAIL, info->email, sizeof info->email);
    info->flags = kFactoryUnicode;
    return kResultOk;
}

// The class getters accept index 0 alone, so a second class needs their checks and createInstance
// changed along with this count.
int32 Factory::countClasses() noexcept { return 1; }

tresult Factory::getClassInfo(int32 index, PClassInfo* info) noexcept {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    fill_common(*info);
    copy_text(korvane::product::current().name, info->name, sizeof info->name);
    return kResultOk;
}

tresult Factory::getClassInfo2(int32 index, PClassInfo2* info) noexcept {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    // Clearing comes before any field is filled, since it wipes the whole record.
    std::memset(info, 0, sizeof *info);
    fill_common(*info);
    copy_text(korvane::product::current().name, info->name, sizeof info->name);
    info->classFlags = 0;
    copy_text(SUB_CATEGORIES, info->subCategories, sizeof info->subCategories);
    copy_text(VENDOR, info->vendor, sizeof info->vendor);
    copy_text(CLASS_VERSION, info->version, sizeof info->version);
    copy_text(SDK_VERSION, info->sdkVersion, sizeof info->sdkVersion);
    return kResultOk;
}

tresult Factory::getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fill_common(*info);
    // The wide copies take their room in characters, not bytes: for 64 two-byte characters
    // std::size gives 64, where sizeof would give 128 and allow writing past the array. The
    // sub-categories stay narrow, hence sizeof there.
    copy_text16(korvane::product::current().name, info->name, std::size(info->name));
    info->classFlags = 0;
    copy_text(SUB_CATEGORIES, info->subCategories, sizeof info->subCategories);
    copy_text16(VENDOR, info->vendor, std::size(info->vendor));
    copy_text16(CLASS_VERSION, info->version, std::size(info->version));
    copy_text16(SDK_VERSION, info->sdkVersion, std::size(info->sdkVersion));
    return kResultOk;
}

tresult Factory::createInstance(FIDString cid, FIDString iid, void** obj) noexcept {
    if (cid == nullptr || iid == nullptr || obj == nullptr || !CLASS_ID.matches(cid)) return kInvalidArgument;
    // An exception leaving a noexcept function would terminate the host, so each one becomes a
    // result code here.
    try {
        Plugin* plugin = Plugin::create();
        if (plugin == nullptr) return kOutOfMemory;
        // The host's pointer, if the plug-in object answers the identifier, holds the one
        // reference left; otherwise this release destroys the object again.
        const tresult result = plugin->queryInterface(iid, obj);
        plugin->release();
        return result;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

// The context is accepted but not kept, so no reference to it is taken.
tresult Factory::setHostContext(FUnknown*) noexcept { return kResultOk; }

}  // namespace korvane_vst
