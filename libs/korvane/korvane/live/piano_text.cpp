#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "korvane/files/json_document.hpp"
#include "korvane/live/app.hpp"
#include "korvane/presets/preset_documents.hpp"

// Loading the sound a plug-in host kept in its project. The text is read by the one preset
// reader, so a kept sound is refused for the same reasons a preset file would be; the few keys
// only the plug-in writes are read here, each falling back to its default on its own.
namespace korvane::live {
namespace {

using nlohmann::json;

// The value of `key` when it is a finite number.
std::optional<double> finite_number(const json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    const auto found = doc.find(key);
    if (found == doc.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

bool build_failed(std::string_view status) { return status.starts_with("The sound could not be updated"); }

}  // namespace

std::expected<void, std::string> App::load_piano_text(std::string_view text) {
    auto read = preset_layers(text, "sound kept by the host", "default");
    if (!read) return std::unexpected(std::move(read.error()));
    load_layers(std::move(read->layers), "the project's");

    // The reader accepted the text, so the one document reader takes it too; the keys below are
    // the plug-in's own.
    const json doc = json_document(text).value_or(json());

    volume_db = static_cast<float>(std::clamp(finite_number(doc, "volume").value_or(0.0), -18.0, 18.0));
    if (player) player->stats()->volume_db.store(volume_db, std::memory_order_relaxed);

    double target = 18.0;
    if (auto kept = finite_number(doc, "dynamics")) target = *kept <= 0.0 ? 0.0 : std::clamp(*kept, 6.0, 60.0);
    if (target != dynamics) {
        dynamics = target;
        engine_spec.dynamics = target;
        for (std::size_t s = 0; s < SLOTS; ++s) {
            if (slot_on[s]) start_build_slot(s);
        }
        if (compare) start_build_slot(COMPARE_PLACE);
    }

    touch::Touch curve{};
    if (doc.is_object()) {
        if (auto found = doc.find("touch"); found != doc.end() && found->is_string()) {
            if (auto read_curve = touch::Touch::from_text(found->get_ref<const std::string&>())) curve = *read_curve;
        }
    }
    set_touch(curve);

    std::uint8_t view = 3;
    if (doc.is_object()) {
        if (auto found = doc.find("sliders"); found != doc.end() && found->is_number_integer()) {
            const auto asked = found->get<std::int64_t>();
            if (asked >= 1 && asked <= 3) view = static_cast<std::uint8_t>(asked);
        }
    }
    sliders = view;

    layout.reset();

    // The host expects the sound ready when the load returns; builds that take longer are
    // handed over by later ticks.
    const auto began = std::chrono::steady_clock::now();
    bool failed = build_failed(status);
    auto waiting = [&] {
        return !slot_builds.empty() || std::any_of(build_again.begin(), build_again.end(), [](bool b) { return b; });
    };
    while (waiting() && std::chrono::steady_clock::now() - began < std::chrono::seconds(30)) {
        tick();
        failed = failed || build_failed(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // A failed build's sentence stays for the editor to show; the load itself succeeded.
    if (!failed) status.clear();
    return {};
}

}  // namespace korvane::live
