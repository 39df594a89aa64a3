#pragma once
// The probe's side of the interfaces: the host application the instrument is initialized with,
// and a component handler that writes each call as one JSON line on standard output. Both live on
// the probe's stack for the whole run, so their counts only guard against a release too many.
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane_vst/vst3/interfaces.hpp"

namespace probe {

namespace v = korvane_vst::vst3;

// Counting shared by the probe's objects; a count below zero is reported, as it means the
// instrument released what it never held.
class ProbeCount {
public:
    v::uint32 up() noexcept { return static_cast<v::uint32>(++refs_); }
    v::uint32 down() noexcept {
        const int left = --refs_;
        if (left < 0) std::fputs("{\"error\":\"released once too often\"}\n", stdout);
        return static_cast<v::uint32>(left);
    }

private:
    std::atomic<int> refs_{1};
};

class HostApplication final : public v::IHostApplication {
public:
    v::tresult queryInterface(const v::TUID iid, void** obj) noexcept override {
        if (!v::iid_FUnknown.matches(iid) && !v::iid_IHostApplication.matches(iid)) return v::kNoInterface;
        *obj = static_cast<v::IHostApplication*>(this);
        count_.up();
        return v::kResultOk;
    }
    v::uint32 addRef() noexcept override { return count_.up(); }
    v::uint32 release() noexcept override { return count_.down(); }

    v::tresult getName(v::String128 name) noexcept override {
        const char16_t text[] = u"vst3-probe";
        for (std::size_t i = 0; i < std::size(text); ++i) name[i] = text[i];
        return v::kResultOk;
    }
    v::tresult createInstance(v::TUID, v::TUID, void**) noexcept override { return v::kNotImplemented; }

private:
    ProbeCount count_;
};

class JsonLinesHandler final : public v::IComponentHandler, public v::IComponentHandler2 {
public:
    v::tresult queryInterface(const v::TUID iid, void** obj) noexcept override {
        if (v::iid_FUnknown.matches(iid) || v::iid_IComponentHandler.matches(iid)) {
            *obj = static_cast<v::IComponentHandler*>(this);
        } else if (v::iid_IComponentHandler2.matches(iid)) {
            *obj = static_cast<v::IComponentHandler2*>(this);
        } else {
            return v::kNoInterface;
        }
        count_.up();
        return v::kResultOk;
    }
    v::uint32 addRef() noexcept override { return count_.up(); }
    v::uint32 release() noexcept override { return count_.down(); }

    v::tresult beginEdit(v::ParamID id) noexcept override { return log({{"call", "beginEdit"}, {"id", id}}); }
    v::tresult performEdit(v::ParamID id, v::ParamValue value) noexcept override {
        const v::tresult result = log({{"call", "performEdit"}, {"id", id}, {"value", value}});
        if (on_perform) on_perform();
        return result;
    }
    v::tresult endEdit(v::ParamID id) noexcept override { return log({{"call", "endEdit"}, {"id", id}}); }
    v::tresult restartComponent(v::int32 flags) noexcept override {
        return log({{"call", "restartComponent"}, {"flags", flags}});
    }
    v::tresult setDirty(v::TBool state) noexcept override { return log({{"call", "setDirty"}, {"state", state != 0}}); }
    v::tresult requestOpenEditor(v::FIDString name) noexcept override {
        return log({{"call", "requestOpenEditor"}, {"name", name ? name : ""}});
    }
    v::tresult startGroupEdit() noexcept override { return log({{"call", "startGroupEdit"}}); }
    v::tresult finishGroupEdit() noexcept override { return log({{"call", "finishGroupEdit"}}); }

    // Run inside each performEdit, as a host that acts on an edit at once.
    std::function<void()> on_perform;

private:
    v::tresult log(const nlohmann::json& line) noexcept {
        try {
            std::fputs((line.dump() + "\n").c_str(), stdout);
            std::fflush(stdout);
        } catch (...) {
        }
        return v::kResultOk;
    }
    ProbeCount count_;
};

}  // namespace probe
