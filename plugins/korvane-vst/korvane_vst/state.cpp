// The component state: the sound text, read from and written to the host's stream as its bare
// UTF-8 bytes.
#include <algorithm>

#include "korvane/presets/preset_documents.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane_vst/plugin.hpp"
#include "korvane_vst/told_of.hpp"

namespace korvane_vst {
namespace {

using namespace vst3;

constexpr int32 PIECE = 4096;

}  // namespace

tresult Plugin::set_component_state(IBStream* state) noexcept {
    if (state == nullptr) return kResultFalse;
    return guarded(kResultFalse, [&] {
        std::string text;
        char piece[PIECE];
        for (;;) {
            int32 read = 0;
            if (state->read(piece, PIECE, &read) != kResultOk || read < 1) break;
            // A stream that claims more than it was asked for is not believed.
            text.append(piece, static_cast<std::size_t>(std::min(read, PIECE)));
            // A state past a preset's bound is no sound this plug-in kept: refused as soon as
            // that shows, without reading (or holding) the rest of what the host hands over.
            if (text.size() > korvane::LARGEST_PRESET) return kResultFalse;
        }
        if (!korvane::text::valid_utf8(text)) return kResultFalse;
        if (!korvane::preset_layers(text, "sound kept by the host", "default")) return kResultFalse;

        std::lock_guard kept_guard(kept_->lock);
        std::optional<Kept>& kept = kept_->kept;
        if (!kept) {
            std::lock_guard guard(pending_lock_);
            pending_ = std::move(text);
            return kResultOk;
        }
        if (!kept->app.app().load_piano_text(text)) return kResultFalse;
        // The application's own text after the load, so that the load is not taken for an edit.
        kept->hash = told_of(kept->app.piano());
        return kResultOk;
    });
}

tresult Plugin::get_component_state(IBStream* state) noexcept {
    if (state == nullptr) return kInvalidArgument;
    return guarded(kResultFalse, [&] {
        if (!ensure()) return kResultFalse;
        std::string text;
        {
            std::lock_guard kept_guard(kept_->lock);
            if (!kept_->kept) return kResultFalse;
            text = kept_->kept->app.piano();
        }
        std::size_t at = 0;
        while (at < text.size()) {
            const auto left = std::min<std::size_t>(text.size() - at, INT32_MAX);
            int32 written = 0;
            if (state->write(text.data() + at, static_cast<int32>(left), &written) != kResultOk || written < 1) {
                return kResultFalse;
            }
            at += std::min<std::size_t>(static_cast<std::size_t>(written), left);
        }
        return kResultOk;
    });
}

}  // namespace korvane_vst
