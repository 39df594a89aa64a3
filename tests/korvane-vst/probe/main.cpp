// vst3-probe: a small VST3 host for tests and for trying a bundle by hand. It loads a bundle,
// creates its first instrument class, initializes it as the host "vst3-probe" with a component
// handler that prints each call as a JSON line, and prints what a subcommand asks for as JSON:
//   vst3-probe info <bundle>     the factory and class records
//   vst3-probe params <bundle>   the parameters with their values and value texts
//   vst3-probe buses <bundle>    the buses of the four kinds, with the output arrangements
//   vst3-probe STEP... <bundle>  set-up, state and rendering steps on one instance (probe/steps.hpp)
//   vst3-probe editor ... <bundle>  the editor in a window of the probe's own (probe/editor.hpp)
// Exit code 0 on success; 1 with an "error: " sentence on standard error when the bundle fails;
// 2 with the usage for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe/editor.hpp"
#include "probe/host_objects.hpp"
#include "probe/loaded_module.hpp"
#include "probe/steps.hpp"

namespace {

namespace v = korvane_vst::vst3;
using nlohmann::json;

// UTF-16 up to its NUL (at most `max` units) as UTF-8; an unpaired surrogate as U+FFFD.
std::string utf8(const char16_t* text, std::size_t max) {
    std::string out;
    for (std::size_t i = 0; i < max && text[i] != 0; ++i) {
        char32_t c = text[i];
        // The `i + 1 < max` test keeps the look-ahead inside the field; a high surrogate in the
        // last unit counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins the pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Takes the bound from the array's type, so a field filled to its last unit without a NUL is not
// read past its end.
template <std::size_t N>
std::string utf8(const char16_t (&field)[N]) {
    return utf8(field, N);
}

// The same bound for char fields. The bytes are passed on unchanged, not converted to UTF-8.
template <std::size_t N>
std::string text8(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Writes the 16 id bytes in memory order, two digits each.
std::string hex(const char* id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Without the unsigned cast a byte such as 0x9F could be negative and index before the
        // digits.
        const auto b = static_cast<unsigned char>(id[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A non-null result carries a reference that the caller must release. `iid` has to be the id of
// `I`, as the void pointer is cast without a further check.
template <class I>
I* ask(v::FUnknown* from, const v::Uid& iid) {
    void* obj = nullptr;
    if (from->queryInterface(iid.bytes, &obj) != v::kResultOk || obj == nullptr) return nullptr;
    return static_cast<I*>(obj);
}

json info(v::IPluginFactory& factory) {
    json out;
    v::PFactoryInfo f{};
    if (factory.getFactoryInfo(&f) == v::kResultOk) {
        out["factory"] = {{"vendor", text8(f.vendor)}, {"url", text8(f.url)}, {"email", text8(f.email)},
                          {"flags", f.flags}};
    }
    // The newer factory interfaces are optional. Where one is missing, its fields are left out of
    // each class record.
    auto* two = ask<v::IPluginFactory2>(&factory, v::iid_IPluginFactory2);
    auto* three = ask<v::IPluginFactory3>(&factory, v::iid_IPluginFactory3);
    out["classes"] = json::array();
    for (v::int32 i = 0; i < factory.countClasses(); ++i) {
        json c;
        v::PClassInfo one{};
        if (factory.getClassInfo(i, &one) == v::kResultOk) {
            // A refused record leaves `c` null, but it is still pushed below, so positions in the
            // array match the factory's class indices.
            c = {{"cid", hex(one.cid)}, {"cardinality", one.cardinality}, {"category", text8(one.category)},
                 {"name", text8(one.name)}};
        }
        v::PClassInfo2 info2{};
        if (two != nullptr && two->getClassInfo2(i, &info2) == v::kResultOk) {
            c["class_flags"] = info2.classFlags;
            c["sub_categories"] = text8(info2.subCategories);
            c["vendor"] = text8(info2.vendor);
            c["version"] = text8(info2.version);
            c["sdk_version"] = text8(info2.sdkVersion);
        }
        v::PClassInfoW w{};
        if (three != nullptr && three->getClassInfoUnicode(i, &w) == v::kResultOk) {
            c["unicode"] = {{"name", utf8(w.name)}, {"vendor", utf8(w.vendor)}, {"version", utf8(w.version)},
                            {"sdk_version", utf8(w.sdkVersion)}};
        }
        out["classes"].push_back(std::move(c));
    }
    // Gives back the references taken by `ask`; the factory itself belongs to the loaded module.
    if (two != nullptr) two->release();
    if (three != nullptr) three->release();
    return out;
}

json params(v::IEditController& controller) {
    json out = json::array();
    for (v::int32 i = 0; i < controller.getParameterCount(); ++i) {
        v::ParameterInfo p{};
        // A refused index is skipped, so the list can be shorter than the parameter count.
        if (controller.getParameterInfo(i, &p) != v::kResultOk) continue;
        // Information is asked for by index, but values and texts by the parameter's id; the two
        // need not be equal.
        const double value = controller.getParamNormalized(p.id);
        v::String128 text{};
        // Stays JSON null when the controller has no text for the value, which differs from an
        // empty text.
        json shown = nullptr;
        if (controller.getParamStringByValue(p.id, value, text) == v::kResultOk) shown = utf8(text);
        out.push_back({{"id", p.id}, {"title", utf8(p.title)}, {"short_title", utf8(p.shortTitle)},
                       {"units", utf8(p.units)}, {"step_count", p.stepCount},
                       {"default", p.defaultNormalizedValue}, {"unit_id", p.unitId}, {"flags", p.flags},
                       {"value", value}, {"text", shown}});
    }
    return out;
}

json buses(v::IComponent& component, v::IAudioProcessor* processor) {
    json out;
    // Each row is one output key with the media type and direction to ask for. A kind without
    // buses still gives its key, with an empty array.
    const struct {
        const char* key;
        v::MediaType media;
        v::BusDirection dir;
    } kinds[] = {{"audio_inputs", v::kAudio, v::kInput},
                 {"audio_outputs", v::kAudio, v::kOutput},
                 {"event_inputs", v::kEvent, v::kInput},
                 {"event_outputs", v::kEvent, v::kOutput}};
    for (const auto& kind : kinds) {
        json list = json::array();
        for (v::int32 i = 0; i < component.getBusCount(kind.media, kind.dir); ++i) {
            v::BusInfo bus{};
            if (component.getBusInfo(kind.media, kind.dir, i, &bus) != v::kResultOk) continue;
            json b = {{"name", utf8(bus.name)}, {"channels", bus.channelCount}, {"bus_type", bus.busType},
                      {"flags", bus.flags}};
            v::SpeakerArrangement arrangement = 0;
            // Speaker arrangements exist for audio buses only, and the processor may be null; in
            // either case the key is left out.
            if (kind.media == v::kAudio && processor != nullptr &&
                processor->getBusArrangement(kind.dir, i, &arrangement) == v::kResultOk) {
                b["arrangement"] = arrangement;
            }
            list.push_back(std::move(b));
        }
        out[kind.key] = std::move(list);
    }
    return out;
}

int fail(const std::string& sentence) {
    std::fprintf(stderr, "error: %s\n", sentence.c_str());
    return 1;
}

int run(std::string_view command, const char* bundle, std::span<const std::string> steps) {
    // Declared before everything that comes from the library, so it is destroyed last, when the
    // component has been released.
    auto module = probe::LoadedModule::open(bundle);
    if (!module) return fail(module.error());
    v::IPluginFactory& factory = (*module)->factory();
    // Needs the factory alone, so it also works for a bundle whose classes cannot be created.
    if (command == "info") {
        std::puts(info(factory).dump(2).c_str());
        return 0;
    }

    // The first instrument class, as a component.
    v::PClassInfo cls{};
    v::int32 index = 0;
    // Leaving by `break` keeps `cls` filled with the match; an index equal to the count means that
    // none matched.
    for (; index < factory.countClasses(); ++index) {
        if (factory.getClassInfo(index, &cls) == v::kResultOk && text8(cls.category) == v::kVstAudioEffectClass) break;
    }
    if (index == factory.countClasses()) return fail("the bundle offers no audio module class");
    void* obj = nullptr;
    if (factory.createInstance(cls.cid, v::iid_IComponent.bytes, &obj) != v::kResultOk || obj == nullptr) {
        return fail("the class could not be created as a component");
    }
    auto* component = static_cast<v::IComponent*>(obj);
    // Host and handler live in this frame, past the component's release below, so the pointers
    // handed out stay valid while the component exists.
    probe::HostApplication host;
    probe::JsonLinesHandler handler;
    int code = 0;
    if (component->initialize(&host) != v::kResultOk) {
        // Falls through to the release at the end but skips terminate, which belongs to a
        // successful initialize.
        code = fail("the component refused to be initialized");
    } else {
        // Either may be null: a component can keep its controller in a separate class. Commands
        // that need one report that themselves.
        auto* controller = ask<v::IEditController>(component, v::iid_IEditController);
        auto* processor = ask<v::IAudioProcessor>(component, v::iid_IAudioProcessor);
        if (controller != nullptr) controller->setComponentHandler(&handler);
        if (command == "editor") {
            // Drops the word "editor" itself, as the editor step expects only its options.
            if (!probe::editor(*component, handler, steps.subspan(1))) code = 1;
        } else if (!steps.empty()) {
            // Here the command word stays in, being the first step: "setup 48000 512" arrives as
            // three words.
            if (!probe::run_steps(*component, steps)) code = 1;
        } else if (command == "params") {
            if (controller == nullptr) {
                code = fail("the component is not its own edit controller");
            } else {
                std::puts(params(*controller).dump(2).c_str());
            }
        } else {
            std::puts(buses(*component, processor).dump(2).c_str());
        }
        if (controller != nullptr) {
            // Detaches the handler before the reference goes, so the controller keeps no pointer
            // into this frame.
            controller->setComponentHandler(nullptr);
            controller->release();
        }
        if (processor != nullptr) processor->release();
        component->terminate();
    }
    component->release();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view usage =
        "usage: vst3-probe info|params|buses <bundle.vst3>\n"
        "       vst3-probe STEP... <bundle.vst3>   (setup RATE BLOCK, activate, terminate, latency,\n"
        "         state get|set FILE, render --midi F --rate R --block N [--mono] [--points FILE] -o OUT)\n"
        "       vst3-probe editor [--seconds S] [--size WxH] [--screenshot OUT.png] [--click X,Y] [--key NAME]\n"
        "         [--terminate-after S] [--remove-in-edit] <bundle.vst3>\n";
    // The least that makes sense is the program name, a command and a bundle.
    if (argc < 3) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    const bool listing = command == "info" || command == "params" || command == "buses";
    const bool stepping = command == "setup" || command == "activate" || command == "terminate" ||
                          command == "latency" || command == "state" || command == "render" ||
                          command == "editor";
    // A listing takes just the bundle, so extra words give the usage. For steps, only the first
    // word is checked here.
    if ((listing && argc != 3) || (!listing && !stepping)) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    try {
        // Everything between the program name and the last argument, which is the bundle.
        const std::vector<std::string> steps(argv + 1, argv + argc - 1);
        // An empty span is how `run` tells a listing from steps. The span refers to `steps`, which
        // lives until `run` has returned.
        return run(command, argv[argc - 1], listing ? std::span<const std::string>() : std::span(steps));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
