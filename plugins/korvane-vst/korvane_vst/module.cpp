// The module's three exported entry points, the only symbols a host sees (exports.map). Hosts call
// ModuleEntry once after loading and ModuleExit once before unloading, both on their main thread;
// GetPluginFactory from any thread, any number of times.
#include "korvane/desktop/workers.hpp"
#include "korvane/product/product.hpp"
#include "korvane_vst/factory.hpp"

namespace {

void become_this_product() noexcept { korvane::product::set_current(korvane::product::GUITAR); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) noexcept {
    become_this_product();
    return true;
}

// Ends the short-lived workers (dialogs and the helpers they wait on) so none runs on after the
// host lets go of the module. Threads kept for the whole process (the layer pool, disposal, the
// piano's look-ahead workers) are left running: the module stays mapped for them (nodelete).
__attribute__((visibility("default"))) bool ModuleExit() noexcept {
    try {
        korvane::desktop::stop_workers();
    } catch (...) {
        // Nothing may unwind into the host; a worker that could not be joined is left as it is.
    }
    return true;
}

// Every call makes a new factory; null when memory ran out.
__attribute__((visibility("default"))) korvane_vst::vst3::IPluginFactory* GetPluginFactory() noexcept {
    become_this_product();
    return korvane_vst::Factory::create();
}

}  // extern "C"
