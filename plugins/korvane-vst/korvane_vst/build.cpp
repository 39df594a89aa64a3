// Building the hosted application when the host needs it, and the folder it keeps its files in.
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "korvane/desktop/known_folders.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane/text/white_space.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_vst/plugin.hpp"
#include "korvane_vst/told_of.hpp"

namespace korvane_vst {
namespace {

// The folder a "home.txt" of this module's bundle names, when it names one that exists. The
// module sits in Contents/x86_64-linux; the file in Contents/Resources.
std::optional<std::filesystem::path> bundle_home() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&bundle_home), &info) == 0 || info.dli_fname == nullptr ||
        *info.dli_fname == '\0') {
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::path module = std::filesystem::absolute(info.dli_fname, ec);
    if (ec) return std::nullopt;
    const std::filesystem::path file = module.parent_path().parent_path() / "Resources" / "home.txt";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !korvane::text::valid_utf8(text)) return std::nullopt;
    const std::string_view named = korvane::text::trim_white(text);
    if (named.empty()) return std::nullopt;
    std::filesystem::path folder(named);
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> Plugin::find_home() {
    if (auto home = bundle_home()) return *home;
    if (const char* set = std::getenv("KORVANE_HOME"); set != nullptr) return std::filesystem::path(set);
    if (auto documents = korvane::documents_folder()) return *documents;
    return korvane::fallback_folder();
}

std::string Plugin::host_said(std::uint32_t rate) const {
    std::string name = host_name();
    if (name.empty()) name = "a host that did not give its name";
    const std::uint64_t block = largest_block_.load();
    if (block != 0) return fmt::format("{}, {} Hz, largest block {}", name, rate, block);
    return fmt::format("{}, {} Hz", name, rate);
}

std::expected<void, std::string> Plugin::ensure() {
    std::uint32_t rate = korvane_base::saturating_cast<std::uint32_t>(std::round(sample_rate_.load()));
    if (rate == 0) rate = 48000;

    std::lock_guard kept_guard(kept_->lock);
    std::optional<Kept>& kept = kept_->kept;
    if (kept && kept->rate == rate) return {};

    std::optional<std::string> state;
    bool from_pending = false;
    {
        std::lock_guard guard(pending_lock_);
        if (pending_) {
            state = std::exchange(pending_, std::nullopt);
            from_pending = true;
        }
    }
    // A rebuild for a new rate keeps the sound.
    if (!state && kept) state = kept->app.piano();

    auto built = build_(rate, state ? std::optional<std::string_view>(*state) : std::nullopt, find_home());
    if (!built) {
        // The host's state must not be lost to a failed build: it waits for the next one, unless
        // a newer state came in meanwhile.
        if (from_pending) {
            std::lock_guard guard(pending_lock_);
            if (!pending_) pending_ = std::move(state);
        }
        return std::unexpected(std::move(built.error()));
    }
    auto& [app, render] = *built;
    app.app().host_name = host_said(rate);
    const std::uint64_t hash = told_of(app.piano());

    // The old application goes first (its window state, then the application), then its sound.
    kept.reset();
    kept.emplace(Kept{std::move(app), hash, rate});
    sound_.swap(std::make_unique<Sound>(std::move(render)));
    return {};
}

}  // namespace korvane_vst
