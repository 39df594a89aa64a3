/*
 * Holds the host's handler by a counted reference and reports each edit in the editor to it.
 * Handler pointers are swapped or copied under the lock, then released or called once it is free.
 */
#include "korvane_vst/host.hpp"

#include <utility>

#include "korvane_base/numeric.hpp"
#include "korvane_vst/params.hpp"

namespace korvane_vst {

using namespace vst3;

Host::~Host() {
    if (handler_ != nullptr) handler_->release();
}

void Host::set_handler(IComponentHandler* handler) noexcept {
    // The new reference comes before the old one goes, so setting the same handler again never
    // drops its last reference.
    if (handler != nullptr) handler->addRef();
    IComponentHandler* old = nullptr;
    {
        std::lock_guard guard(lock_);
        old = std::exchange(handler_, handler);
    }
    if (old != nullptr) old->release();
}

double Host::edit_value() const noexcept {
    std::lock_guard guard(lock_);
    return edit_;
}

void Host::set_edit_value(double value) noexcept {
    // nan_max first, so that a NaN lands on 0 rather than on the upper bound.
    const double held = korvane_base::nan_min(korvane_base::nan_max(value, 0.0), 1.0);
    std::lock_guard guard(lock_);
    edit_ = held;
}

void tell_edit(Host& host) noexcept {
    IComponentHandler* handler = nullptr;
    double value = 0.0;
    {
        std::lock_guard guard(host.lock_);
        // A value the host set in between is taken by halves: 0.3 flips to 1.0, 0.5 to 0.0.
        host.edit_ = host.edit_ < 0.5 ? 1.0 : 0.0;
        value = host.edit_;
        handler = host.handler_;
        // This reference keeps the handler alive through the calls below even if set_handler
        // replaces it meanwhile.
        if (handler != nullptr) handler->addRef();
    }
    if (handler == nullptr) return;
    void* second = nullptr;
    if (handler->queryInterface(iid_IComponentHandler2.bytes, &second) == kResultOk && second != nullptr) {
        auto* dirty = static_cast<IComponentHandler2*>(second);
        dirty->setDirty(1);
        dirty->release();
    }
    handler->beginEdit(SOUND_EDITED);
    handler->performEdit(SOUND_EDITED, value);
    handler->endEdit(SOUND_EDITED);
    handler->release();
}

}  // namespace korvane_vst
