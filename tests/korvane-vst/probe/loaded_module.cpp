/*
 * Opening fills in a LoadedModule step by step, and the destructor undoes just the steps recorded
 * there, so an error return midway cleans up through the same path as normal use.
 */
#include "probe/loaded_module.hpp"

#include <dlfcn.h>

namespace probe {

namespace v = korvane_vst::vst3;

std::expected<std::unique_ptr<LoadedModule>, std::string> LoadedModule::open(const std::filesystem::path& bundle) {
    std::filesystem::path folder = bundle;
    // "/a/Foo.vst3/" has an empty last part; its parent is "/a/Foo.vst3", whose stem gives
    // "Foo.so".
    if (!folder.has_filename()) folder = folder.parent_path();  // a trailing slash
    const std::filesystem::path file =
        folder / "Contents" / "x86_64-linux" / (folder.stem().string() + ".so");
    std::unique_ptr<LoadedModule> module(new LoadedModule());
    module->library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->library_ == nullptr) {
        const char* why = dlerror();
        return std::unexpected("the module " + file.string() + " could not be loaded: " + (why ? why : "no reason given"));
    }
    using Entry = bool (*)(void*);
    using GetFactory = v::IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module->library_, "ModuleEntry"));
    auto get_factory = reinterpret_cast<GetFactory>(dlsym(module->library_, "GetPluginFactory"));
    // All three symbols are checked before any is called, so a module that could not be left again
    // is never entered.
    if (entry == nullptr || get_factory == nullptr || dlsym(module->library_, "ModuleExit") == nullptr) {
        return std::unexpected("the module " + file.string() + " lacks ModuleEntry, ModuleExit or GetPluginFactory");
    }
    if (!entry(module->library_)) return std::unexpected(std::string("ModuleEntry failed"));
    // Set only after success: a module whose entry failed gets no ModuleExit.
    module->entered_ = true;
    module->factory_ = get_factory();
    if (module->factory_ == nullptr) return std::unexpected(std::string("GetPluginFactory gave no factory"));
    return module;
}

LoadedModule::~LoadedModule() {
    // The factory's code lives in the library, so it is released before the exit call and dlclose.
    if (factory_ != nullptr) factory_->release();
    if (entered_) {
        using Exit = bool (*)();
        if (auto exit = reinterpret_cast<Exit>(dlsym(library_, "ModuleExit"))) exit();
    }
    if (library_ != nullptr) dlclose(library_);
}

}  // namespace probe
