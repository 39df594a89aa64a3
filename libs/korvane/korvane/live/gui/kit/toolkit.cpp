#include "korvane/live/gui/kit/toolkit.hpp"

#include <imgui.h>

#include "korvane/live/gui/kit/glyph_snap.hpp"
#include "korvane/product/product.hpp"
#include "platform/picture/decode.hpp"

namespace korvane::live::gui::kit {

Toolkit::Toolkit(std::shared_ptr<Fonts> fonts) : fonts_(std::move(fonts)) {
    // The context draws with the fonts' atlas and leaves it to them when it goes.
    context_ = ImGui::CreateContext(&fonts_->atlas());
    ImGui::SetCurrentContext(context_);
    Feeder::setup(ImGui::GetIO());
    ImGui::GetIO().UserData = this;
    ImGui::StyleColorsDark();
    if (!fonts_->built_for(pixels_per_point())) fonts_->build(pixels_per_point());
}

Toolkit::~Toolkit() {
    ImGui::SetCurrentContext(context_);
    *painting_ = false;
    renderer_.reset();
    ImGui::DestroyContext(context_);
}

std::shared_ptr<void> Toolkit::texture(const platform::picture::Rgba& picture) {
    if (!renderer_) return nullptr;
    return std::shared_ptr<void>(renderer_->texture(picture), [painting = std::weak_ptr<bool>(painting_)](void* name) {
        if (const auto alive = painting.lock(); alive && *alive) Renderer::release(name);
    });
}

Toolkit& Toolkit::current() { return *static_cast<Toolkit*>(ImGui::GetIO().UserData); }

void* Toolkit::icon() {
    if (icon_) return *icon_;
    if (!renderer_) return nullptr;
    const std::string_view png = korvane::product::current().icon();
    auto decoded = platform::picture::decode_png(
        {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    platform::picture::Rgba picture;
    if (decoded) {
        picture = std::move(decoded->image);
    } else {
        // An icon that does not decode shows as nothing rather than stopping the window.
        picture = {1, 1, {0, 0, 0, 0}};
    }
    icon_ = renderer_->texture(picture);
    return *icon_;
}

std::uint32_t Toolkit::max_texture_side() const { return renderer_ ? renderer_->max_texture_side() : 0; }

void Toolkit::attach_renderer() {
    ImGui::SetCurrentContext(context_);
    renderer_.emplace();
    *painting_ = true;
}

bool Toolkit::begin(const FrameInput& input, std::chrono::steady_clock::time_point now) {
    ImGui::SetCurrentContext(context_);
    wished_ = std::chrono::milliseconds::max();
    native_ = input.native_scale > 0.0f ? input.native_scale : 1.0f;
    const float ppp = pixels_per_point();
    if (fonts_->due(ppp, now)) {
        fonts_->build(ppp, now);
        if (renderer_) renderer_->fonts_changed();
    }
    ImGuiIO& io = ImGui::GetIO();
    // The toolkit's own texts (tooltips, its standard controls) default to 13-point words.
    io.FontDefault = fonts_->get({13.0f, Family::Proportional});
    if (renderer_) {
        renderer_->begin();
        // Once the atlas is on the graphics card its pixels need not stay in memory: at high zoom
        // they are a hundred megabytes.
        io.Fonts->ClearTexData();
    }
    const bool held = feeder_.feed(io, input, ppp);
    ImGui::NewFrame();
    focus_.begin_frame();
    return held;
}

void Toolkit::end() {
    ImGui::SetCurrentContext(context_);
    ImGui::Render();
    ImDrawData& data = *ImGui::GetDrawData();
    snap_glyphs(data, *ImGui::GetIO().Fonts);
    if (renderer_) renderer_->draw(&data);
}

}  // namespace korvane::live::gui::kit
