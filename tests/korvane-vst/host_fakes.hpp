/*
 * Plays the host's side of the VST3 interfaces: the instrument queries one of these objects, calls
 * through the pointer it gets and releases it, and the test then reads what was recorded. Every
 * successful query and addRef raises the object's count, and release lowers it. Since the count
 * starts at 1 for the test, refs() back at 1 means nothing is still held. Release never deletes,
 * so the test owns the object and must keep it alive until the instrument has let go of it.
 */
#pragma once
// Host-side objects for the instrument's tests: a component handler that logs every call, with
// or without IComponentHandler2, and a host application with a name. Each keeps its own count,
// so a test can see that the instrument let go of every reference it took.
#include <atomic>
#include <string>
#include <vector>

#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst::testing {

namespace v = vst3;

// Both bases bring their own FUnknown, so one object has two interface pointers at different
// addresses. The single set of overrides below serves both and keeps them on one count.
class LoggingHandler final : public v::IComponentHandler, public v::IComponentHandler2 {
public:
    // With false the object behaves like a host that lacks IComponentHandler2: the query for it is
    // refused, although the class still implements it.
    explicit LoggingHandler(bool dirty_too) : dirty_too_(dirty_too) {}

    std::vector<std::string> calls;  // written by the thread that tells the edits
    int refs() const noexcept { return refs_.load(); }

    v::tresult queryInterface(const v::TUID iid, void** obj) noexcept override {
        // The casts matter, because the caller gets a void pointer and will use it as the
        // interface it asked for. FUnknown is answered with the IComponentHandler pointer in
        // either mode, which keeps the object's identity the same.
        if (v::iid_FUnknown.matches(iid) || v::iid_IComponentHandler.matches(iid)) {
            *obj = static_cast<v::IComponentHandler*>(this);
        } else if (dirty_too_ && v::iid_IComponentHandler2.matches(iid)) {
            *obj = static_cast<v::IComponentHandler2*>(this);
        } else {
            return v::kNoInterface;
        }
        ++refs_;
        return v::kResultOk;
    }
    v::uint32 addRef() noexcept override { return static_cast<v::uint32>(++refs_); }
    v::uint32 release() noexcept override { return static_cast<v::uint32>(--refs_); }

    v::tresult beginEdit(v::ParamID id) noexcept override { return log("beginEdit " + std::to_string(id)); }
    v::tresult performEdit(v::ParamID id, v::ParamValue value) noexcept override {
        // std::to_string prints a floating-point value with six decimals, so performEdit(7, 0.5)
        // is logged as "performEdit 7 0.500000". Expected texts in tests must be written that way.
        return log("performEdit " + std::to_string(id) + " " + std::to_string(value));
    }
    v::tresult endEdit(v::ParamID id) noexcept override { return log("endEdit " + std::to_string(id)); }
    v::tresult restartComponent(v::int32 flags) noexcept override {
        return log("restartComponent " + std::to_string(flags));
    }
    v::tresult setDirty(v::TBool state) noexcept override { return log("setDirty " + std::to_string(state)); }
    v::tresult requestOpenEditor(v::FIDString) noexcept override { return log("requestOpenEditor"); }
    v::tresult startGroupEdit() noexcept override { return log("startGroupEdit"); }
    v::tresult finishGroupEdit() noexcept override { return log("finishGroupEdit"); }

private:
    // Keeps the calls in order of arrival and answers kResultOk to each, so the caller sees a host
    // that accepts everything.
    v::tresult log(std::string call) {
        calls.push_back(std::move(call));
        return v::kResultOk;
    }
    bool dirty_too_;
    std::atomic<int> refs_{1};  // the test's own reference to begin with
};

class NamedHost final : public v::IHostApplication {
public:
    // The answer is what getName returns, whatever the name. A test can so have a host that
    // reports failure even though it filled in the buffer.
    NamedHost(std::u16string name, v::tresult answer) : name_(std::move(name)), answer_(answer) {}
    int refs() const noexcept { return refs_.load(); }

    v::tresult queryInterface(const v::TUID iid, void** obj) noexcept override {
        if (!v::iid_FUnknown.matches(iid) && !v::iid_IHostApplication.matches(iid)) return v::kNoInterface;
        *obj = static_cast<v::IHostApplication*>(this);
        ++refs_;
        return v::kResultOk;
    }
    v::uint32 addRef() noexcept override { return static_cast<v::uint32>(++refs_); }
    v::uint32 release() noexcept override { return static_cast<v::uint32>(--refs_); }
    v::tresult getName(v::String128 name) noexcept override {
        std::u16string::size_type n = 0;
        // The buffer holds 128 characters. A five-letter name gets its NUL at index 5; a name of
        // 128 or more is cut and fills the buffer, leaving no room for a NUL, so the reader must
        // stop at 128 itself.
        for (; n < name_.size() && n < 128; ++n) name[n] = name_[n];
        if (n < 128) name[n] = u'\0';
        return answer_;
    }
    v::tresult createInstance(v::TUID, v::TUID, void**) noexcept override { return v::kNotImplemented; }

private:
    std::u16string name_;
    v::tresult answer_;
    std::atomic<int> refs_{1};
};

}  // namespace korvane_vst::testing
