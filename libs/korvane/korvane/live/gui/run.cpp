#include "korvane/live/gui/run.hpp"

#include <span>
#include <string_view>

#include <fmt/format.h>

#include "korvane/desktop/ui/screen.hpp"
#include "korvane/desktop/window_size.hpp"
#include "korvane/desktop/workers.hpp"
#include "korvane/player/stats.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/env.hpp"
#include "platform/picture/decode.hpp"

namespace korvane::live::gui {
namespace {

// The window's colour behind everything drawn, the toolkit's dark background.
constexpr float BACKGROUND[3] = {0.1f, 0.1f, 0.1f};

class Plain final : public WindowApp {
public:
    explicit Plain(std::unique_ptr<App> app) : app_(std::move(app)) {}
    void event(const SDL_Event&) override {}
    Next frame(platform::window::Window& window) override {
        app_->tick();
        window.clear(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2]);
        return Next{.close = app_->quit || window.close_requested(), .repaint = repaint_after(idle(*app_))};
    }
    void end_unseen() override { app_.reset(); }

private:
    std::unique_ptr<App> app_;
};

}  // namespace

std::chrono::milliseconds repaint_after(bool idle) {
    if (idle) return IDLE_REPAINT;
    if (korvane_base::env::get("KORVANE_TEST_NO_REDRAW") == std::optional<std::string>("1")) return IDLE_REPAINT;
    return MOVING_REPAINT;
}

bool idle(const App& app) {
    constexpr float QUIET = 0.0001f;
    const bool voices = app.player && app.player->stats()->active_voices.load(std::memory_order_relaxed) > 0;
    const bool recorder_on = app.player && app.player->stats()->recording.load(std::memory_order_relaxed) != 0;
    return !voices && !recorder_on && !(app.meter[0] > QUIET) && !(app.meter[1] > QUIET) &&
           (!app.file_play || !app.file_play->running()) &&
           app.slot_builds.empty() && !app.rendering && !app.video_job && !app.rebuild_at;
}

platform::window::Record window_record(const platform::window::Video&) {
    const auto& product = product::current();
    platform::window::Record record;
    record.title = std::string(product.name);
    const auto place = desktop::window_place(desktop::usable_area(), desktop::xft_dpi());
    record.width = place.width;
    record.height = place.height;
    record.position = place.position;
    const std::string_view png = product.icon();
    if (auto icon = platform::picture::decode_png(
            std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())))
        record.icon = std::move(icon->image);
    return record;
}

std::unique_ptr<WindowApp> plain(platform::window::Window&, std::unique_ptr<App> app) {
    return std::make_unique<Plain>(std::move(app));
}

std::expected<void, std::string> run(std::unique_ptr<App> app, const Create& create) {
    auto video = platform::window::Video::start();
    if (!video) return std::unexpected(fmt::format("the window: {}", video.error()));
    auto window = platform::window::Window::open(*video, window_record(*video));
    if (!window) return std::unexpected(fmt::format("the window: {}", window.error()));
    std::unique_ptr<WindowApp> content = create(**window, std::move(app));
    // The connection cut from outside (`xkill`): the loss is met inside some call of the window
    // system's, from which the program cannot go back to its loop; the close path runs there.
    (*window)->on_connection_lost([&content] {
        if (content) content->end_unseen();
        desktop::stop_workers();
    });
    Next next;
    while (true) {
        (*window)->pump([&](const SDL_Event& event) { content->event(event); });
        // A window destroyed from outside ends the program at once, whatever is unsaved: nothing
        // more is drawn into it, not even the frame that would ask.
        if ((*window)->gone()) break;
        // The content answers a close request itself: it may keep the window to ask first.
        next = content->frame(**window);
        if (next.close || (*window)->gone()) break;
        (*window)->swap();
        content->presented();
        (*window)->wait(next.repaint);
    }
    // The application (its player and input threads) goes before the window and the video.
    (*window)->on_connection_lost(nullptr);
    content.reset();
    return {};
}

std::expected<void, std::string> run(std::unique_ptr<App> app) { return run(std::move(app), main_window); }

}  // namespace korvane::live::gui
