#pragma once
// A VST3 bundle loaded as a Linux host loads it: the module inside the bundle is opened, its
// ModuleEntry called with the library handle, its factory taken; on destruction the factory is
// released, ModuleExit called and the library closed. One thread.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "korvane_vst/vst3/interfaces.hpp"

namespace probe {

class LoadedModule {
public:
    // The bundle's module, "<bundle>/Contents/x86_64-linux/<bundle name without .vst3>.so", or an
    // error sentence.
    static std::expected<std::unique_ptr<LoadedModule>, std::string> open(const std::filesystem::path& bundle);
    ~LoadedModule();

    korvane_vst::vst3::IPluginFactory& factory() const noexcept { return *factory_; }

private:
    LoadedModule() = default;
    void* library_ = nullptr;
    bool entered_ = false;
    korvane_vst::vst3::IPluginFactory* factory_ = nullptr;
};

}  // namespace probe
