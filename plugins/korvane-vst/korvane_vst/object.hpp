#pragma once
// What every object the module hands to a host shares: one atomic reference count for all its
// interfaces, the lookup of an interface by its identifier, and the rule that nothing thrown
// inside ever unwinds into the host. Any host thread may call in at any time.
#include <atomic>
#include <cstdint>
#include <span>

#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst {

// How many of the module's objects (factories, plug-in objects, views) are alive now. Tests read
// it to see that an object went with its last release.
std::int64_t live_objects() noexcept;

namespace detail {
void count_object(int delta) noexcept;
}

// One row of an object's lookup table: an interface identifier and the pointer handed out for it.
template <class Self>
struct Lookup {
    const vst3::Uid* iid;
    void* (*pointer)(Self& self) noexcept;
};

// The reference count and lookup base of the module's objects. `Self` provides
// `static std::span<const Lookup<Self>> lookup()` and befriends this base, which destroys it
// when the last reference goes. An object starts with a count of 1, owned by its creator.
template <class Self>
class Counted {
public:
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

protected:
    Counted() noexcept { detail::count_object(+1); }
    ~Counted() { detail::count_object(-1); }

    // Hosts read only the low 32 bits of a count.
    vst3::uint32 add_ref() noexcept { return static_cast<vst3::uint32>(refs_.fetch_add(1) + 1); }

    vst3::uint32 drop() noexcept {
        const std::uint64_t left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete static_cast<Self*>(this);
        return static_cast<vst3::uint32>(left);
    }

    // The interface named by `iid`, with one reference more; kNoInterface leaves `*obj` as it was.
    vst3::tresult query(const vst3::TUID iid, void** obj) noexcept {
        if (iid == nullptr || obj == nullptr) return vst3::kInvalidArgument;
        for (const Lookup<Self>& row : Self::lookup()) {
            if (row.iid->matches(iid)) {
                add_ref();
                *obj = row.pointer(static_cast<Self&>(*this));
                return vst3::kResultOk;
            }
        }
        return vst3::kNoInterface;
    }

private:
    std::atomic<std::uint64_t> refs_{1};
};

// Runs `body` and gives its result, or `on_error` when it throws: the boundary every interface
// function of the module sits behind.
template <class Result, class Body>
Result guarded(Result on_error, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_error;
    }
}

}  // namespace korvane_vst
