#pragma once
#include <memory>
#include <mutex>

namespace platform {

// The process's one instance of a device layer (MIDI ports, shared or exclusive sound output):
// the real one, made on first use, unless a test installed a stand-in. Getting and installing
// take a lock; callers keep the returned pointer for as long as they use the layer.
template <class Api>
class Installed {
public:
    template <class Real>
    std::shared_ptr<Api> get() {
        std::lock_guard lock(lock_);
        if (!api_) api_ = std::make_shared<Real>();
        return api_;
    }

    // Null goes back to the real layer at the next `get`.
    void set(std::shared_ptr<Api> replacement) {
        std::lock_guard lock(lock_);
        api_ = std::move(replacement);
    }

private:
    std::mutex lock_;
    std::shared_ptr<Api> api_;
};

}  // namespace platform
