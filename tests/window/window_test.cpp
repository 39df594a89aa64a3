// The window shell in a real X server: run under xvfb-run (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/window/window.hpp"

namespace {

using platform::window::Record;
using platform::window::Video;
using platform::window::Window;

TEST(WindowShell, ShowsWhatWasDrawnAndReadsItBack) {
    // Declared before the window, so it is destroyed after it.
    auto video = Video::start();
    ASSERT_TRUE(video) << video.error();
    Record record{.title = "shell test", .width = 64, .height = 48, .position = std::array{10, 20}};
    // A two-pixel icon: the shell hands it over without keeping it.
    record.icon = platform::picture::Rgba{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
    auto window = Window::open(*video, record);
    ASSERT_TRUE(window) << window.error();
    (*window)->pump({});
    EXPECT_FALSE((*window)->close_requested());
    EXPECT_EQ((*window)->pixel_size(), (std::array{64, 48}));

    // The second colour differs in each channel, so swapped channels would show, and its half
    // green tests a value between the extremes.
    for (const auto& [red, green, blue] : {std::array{1.0f, 0.0f, 0.0f}, std::array{0.0f, 0.5f, 1.0f}}) {
        (*window)->clear(red, green, blue);
        const auto shown = (*window)->read_pixels();
        ASSERT_EQ(shown.width, 64u);
        ASSERT_EQ(shown.height, 48u);
        // Half green is 127.5 of 255; adding 0.5 before the cut to an integer makes it 128. Red is
        // only 0 or 1 here and needs no rounding.
        const std::uint8_t want[4] = {std::uint8_t(red * 255), std::uint8_t(green * 255 + 0.5f), std::uint8_t(blue * 255),
                                      255};
        // Four bytes a pixel, alpha last. Being fatal, it stops at the first wrong pixel instead
        // of reporting up to 3072.
        for (std::size_t i = 0; i < shown.pixels.size(); i += 4)
            ASSERT_TRUE(std::equal(want, want + 4, shown.pixels.begin() + std::ptrdiff_t(i))) << "pixel " << i / 4;
        (*window)->swap();
    }
}

TEST(WindowShell, EventsArriveInOrderAndACloseRequestIsNoted) {
    auto video = Video::start();
    ASSERT_TRUE(video) << video.error();
    auto window = Window::open(*video, Record{.title = "shell test", .width = 32, .height = 32});
    ASSERT_TRUE(window) << window.error();
    (*window)->pump({});
    for (Sint32 code : {1, 2, 3}) {
        SDL_Event e{};
        e.type = SDL_USEREVENT;
        e.user.code = code;
        // SDL copies the event into its queue, so the local one may go out of scope.
        SDL_PushEvent(&e);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    (*window)->wait(std::chrono::milliseconds(1000));
    std::vector<Sint32> seen;
    (*window)->pump([&](const SDL_Event& e) {
        // The X server can add window events of its own between these, so only the pushed kind is
        // collected.
        if (e.type == SDL_USEREVENT) seen.push_back(e.user.code);
    });
    EXPECT_EQ(seen, (std::vector<Sint32>{1, 2, 3}));
    EXPECT_TRUE((*window)->close_requested());
}

}  // namespace
