// The module's three exported entry points, the only symbols a host sees (exports.map). Hosts call
// ModuleEntry once after loading and ModuleExit once before unloading, both on their main thread;
// GetPluginFactory from any thread, any number of times.
#include "korvane/product/product.hpp"
#include "korvane_vst/factory.hpp"

namespace {

void become_this_product() noexcept { korvane::product::set_current(korvane::product::GUITAR); }

// Stops the threads the program keeps for the whole process (the layer pool, disposal, the
// piano's look-ahead workers) before the host lets go of the module. Not wired to them yet:
// until it is, they run on in a module that stays mapped.
void stop_process_workers() noexcept {}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) noexcept {
    become_this_product();
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() noexcept {
    stop_process_workers();
    return true;
}

// Every call makes a new factory; null when memory ran out.
__attribute__((visibility("default"))) korvane_vst::vst3::IPluginFactory* GetPluginFactory() noexcept {
    become_this_product();
    return korvane_vst::Factory::create();
}

}  // extern "C"
