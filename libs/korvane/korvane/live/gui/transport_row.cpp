/*
 * Draws the play, render and video buttons, the file's times, and a bar with its note density and
 * position. Each button offers its action to one Pick, which is run at the end on both ways out of
 * the function. Without a file the bar holds only a line of help and senses nothing; with one,
 * holding the pointer on it moves the file's start point and leaves the transport alone.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/render_file.hpp"

namespace korvane::live::gui::screen_parts {

void transport_row(Gui& gui, Rect c) {
    App& app = gui.app();
    ImDrawList* p = painter();
    const float top = c.y0 + 88, bottom = c.y0 + 112;
    // Points into app.file_play, so it is good only while that holds the same file. pick.run
    // therefore comes after the last use of it on both paths, as an action may change app.
    FilePlay* file = app.file_play ? &*app.file_play : nullptr;
    const bool stopped = !file || !file->running();
    const Colour words = file ? TEXT : DIM;

    Pick pick;
    {
        const Colour fill = !file ? Colour{34, 38, 48} : stopped ? GREEN_FILL : RED_FILL;
        if (button("play", {c.x0 + 8, top, c.x0 + 100, bottom}, stopped ? "\u25b6  Play" : "\u25a0  Stop", fill, words))
            pick.offer(3, Action::of(Action::Tag::PlayFile));
    }
    {
        const std::string text = app.rendering ? render_progress(*app.rendering, true) : std::string("Render to audio");
        if (button("render", {c.x0 + 106, top, c.x0 + 276, bottom}, text, BUTTON, words))
            pick.offer(2, Action::of(Action::Tag::RenderFile));
    }
    {
        // A relaxed load is enough: the number is only shown, and no other data is read on the
        // strength of it.
        const std::string text =
            app.video_job ? fmt::format("Making video {}%\u2026",
                                        app.video_job->progress().permille.load(std::memory_order_relaxed) / 10)
                          : std::string("Make video\u2026");
        if (button("video", {c.x0 + 282, top, c.x0 + 452, bottom}, text, BUTTON, words))
            pick.offer(1, Action::of(Action::Tag::MakeVideo));
    }

    const Rect bar{c.x0 + 464, top, c.x1 - 364, c.y0 + 134};
    p->AddRectFilled({bar.x0, bar.y0}, {bar.x1, bar.y1}, paint(BAR), 4.0f);
    const float left = c.x0 + 468;
    const float span = bar.width() - 8;
    if (!file) {
        text_centred(p, (bar.x0 + bar.x1) / 2, (bar.y0 + bar.y1) / 2,
                     "no file: File at the top (or the key o) chooses one; how much it plays shows here along its "
                     "length, and a click sets where to play from",
                     WORDS_12, DIM);
        pick.run(app);
        return;
    }

    // The floor keeps the division in mark from being by zero for an empty file.
    const double length = std::max(file->transport.length(), 0.001);
    const double position = file->transport.position();
    const std::string times = fmt::format("{} / {}", clock_time(position), clock_time(length));
    text_left(p, c.x0 + 10, c.y0 + 124, times, MONO_12_5, TEXT);
    text_left(p, c.x0 + 10 + width(times, MONO_12_5) + 12, c.y0 + 124,
              file->start_point ? "start point " + clock_time(*file->start_point) : std::string("no start point"),
              WORDS_12, DIM);

    // One column for every 3 points, 2 drawn and 1 left as a gap: a span of 300 gives 100. The
    // floor at zero matters in a narrow window, where a negative span must not be cast to an
    // unsigned count.
    const auto columns = density(file->overview, static_cast<std::size_t>(std::max(0.0f, std::floor(span / 3))));
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (!(columns[k] > 0.0f)) continue;
        // The square root lifts sparse passages: of the 38 points available, a density of 0.25
        // takes 19 rather than 9.5. Anything above zero gets at least 2, so it stays visible.
        const float h = std::max((bar.height() - 8) * std::sqrt(columns[k]), 2.0f);
        const float x = left + 3.0f * static_cast<float>(k);
        p->AddRectFilled({x, bar.y1 - 4 - h}, {x + 2, bar.y1 - 4}, paint(BLUE));
    }
    const auto mark = [&](double at, Colour colour) {
        const float x = left + span * static_cast<float>(std::clamp(at / length, 0.0, 1.0));
        p->AddRectFilled({x, bar.y0}, {x + 2, bar.y1}, paint(colour));
    };
    if (file->start_point) mark(*file->start_point, AMBER);
    // Drawn after the start point, so the position stays on top where the two meet.
    mark(position, WHITE);

    // Dragging sets only where Play starts: moving the running transport's origin would release
    // every note still to come at once. Enter plays from the point.
    const Sensed s = area("position", bar);
    if (s.held && gui.pointer_active)
        file->start_point = start_at(ImGui::GetIO().MousePos.x, left, span, file->transport.length());
    pick.run(app);
}

}  // namespace korvane::live::gui::screen_parts
