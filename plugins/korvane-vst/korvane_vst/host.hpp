#pragma once
// The host record the plug-in object shares with its editor: the host's component handler and
// the value of the hidden parameter "Sound edited". Any thread; its lock is never held together
// with another lock, and no host function but the handler's addRef is called while it is held
// (a host may call back into the plug-in from inside an edit). Nothing here allocates.
#include <mutex>

#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst {

class Host {
public:
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Releases the handler still kept.
    ~Host();

    // Keeps `handler` (null for none) with a reference of its own and releases the one it
    // replaces, after letting go of the lock.
    void set_handler(vst3::IComponentHandler* handler) noexcept;

    // The value of "Sound edited", 0.0 until set or flipped.
    double edit_value() const noexcept;
    // Sets it, held within 0..1; NaN gives 0.
    void set_edit_value(double value) noexcept;

    // Tells the host that the sound was edited in the editor: flips the edit value between 0 and
    // 1 and, when there is a handler, marks the project dirty (where the handler offers
    // IComponentHandler2) and sends one complete edit of parameter 3 with the new value. Results
    // of the host's calls are not looked at. Call on the host's user-interface thread.
    friend void tell_edit(Host& host) noexcept;

private:
    mutable std::mutex lock_;
    vst3::IComponentHandler* handler_ = nullptr;
    double edit_ = 0.0;
};

void tell_edit(Host& host) noexcept;

}  // namespace korvane_vst
