/*
 * Turns terminal key and mouse events into calls on App and stores to its ClipControl. Keys act
 * relative to the current version, piece or heard position, while clicks are matched against the
 * rectangles and timeline the screen last stored in App, so nothing can be clicked before a
 * drawing has filled them. Setting the origin by key or by mouse goes through one helper, which
 * also moves playback there. Quitting is only flagged in App, for the loop to act on.
 */
#include "korvane/compare/events.hpp"

#include <algorithm>
#include <variant>

namespace korvane::compare {
namespace {

using platform::term::Key;
using platform::term::KeyEvent;
using platform::term::MouseButton;
using platform::term::MouseEvent;
using platform::term::MouseKind;

// The current piece is never noted, so with a single piece the wrapped index 0 leaves `pending` as
// it was.
void another_piece(App& app, std::size_t index) {
    if (index < app.sets().size() && index != app.piece()) app.pending = index;
}

// The origin and the play position on `frame`, kept within the piece; an empty piece has no
// frame to put them on, so its origin is cleared.
void origin_at(App& app, std::optional<std::int64_t> frame) {
    auto& control = app.control();
    if (!frame) {
        control.set_origin(clips::NONE);
        return;
    }
    control.set_origin(*frame);
    control.request_seek(*frame);
}

// The caller must have checked that `app.timeline` is set. Pausing is lifted because a paused
// engine takes no jump.
void seek_on_timeline(App& app, std::uint16_t column) {
    app.control().set_paused(false);
    origin_at(app, timeline_frame(column, *app.timeline, app.control().length()));
}

void key(App& app, const KeyEvent& k) {
    if (k.kind == platform::term::KeyKind::Release) return;
    auto& control = app.control();
    const std::size_t versions = app.versions();
    const std::size_t pieces = app.sets().size();
    const std::uint64_t length = control.length();
    switch (k.key) {
        case Key::Right:
        case Key::Tab: app.select((app.version() + 1) % versions); return;
        case Key::Left:
        // Adding `versions` first keeps the unsigned subtraction from wrapping below zero: from
        // version 0 of 3, (0 + 3 - 1) % 3 gives 2.
        case Key::BackTab: app.select((app.version() + versions - 1) % versions); return;
        case Key::Down:
        case Key::PageDown: another_piece(app, (app.piece() + 1) % pieces); return;
        case Key::Up:
        case Key::PageUp: another_piece(app, (app.piece() + pieces - 1) % pieces); return;
        case Key::Home: control.request_seek(0); return;
        case Key::Esc: app.quit = true; return;
        case Key::Enter: break;
        case Key::Char: break;
        default: return;
    }
    const char32_t c = k.key == Key::Enter ? U'r' : k.character;
    if (c >= U'1' && c <= U'9') {
        // The digit 1 is index 0; select ignores a digit beyond the last version.
        app.select(static_cast<std::size_t>(c - U'1'));
        return;
    }
    switch (c) {
        case U'0':
            if (app.has_midi_version()) app.select(versions - 1);
            return;
        case U' ': control.set_paused(!control.paused()); return;
        case U'r': {
            control.set_paused(false);
            const std::int64_t origin = control.origin();
            // An origin past the end restarts at the last frame, and an empty piece at 0.
            const auto last = static_cast<std::int64_t>(length == 0 ? 0 : length - 1);
            control.request_seek(origin == clips::NONE ? 0 : std::min(origin, last));
            return;
        }
        case U',': app.jump(-5.0); return;
        case U'.': app.jump(5.0); return;
        case U'o':
            // The heard position can equal the length, one past the last frame: at 48000 of 48000
            // the origin becomes 47999. Length 0 is tested first, as length - 1 would wrap.
            origin_at(app, length == 0 ? std::nullopt
                                       : std::optional<std::int64_t>(static_cast<std::int64_t>(
                                             std::min<std::uint64_t>(length - 1, app.position()))));
            return;
        case U'c': control.set_origin(clips::NONE); return;
        case U'm': app.mark(); return;
        case U'q': app.quit = true; return;
        default: return;
    }
}

void mouse(App& app, const MouseEvent& m) {
    switch (m.kind) {
        case MouseKind::Release: app.dragging = false; return;
        case MouseKind::Press:
            if (m.button != MouseButton::Left) return;
            if (app.timeline && app.timeline->contains(m.column, m.row)) {
                app.dragging = true;
                seek_on_timeline(app, m.column);
                return;
            }
            for (const HitArea& hit : app.hits) {
                if (!hit.rect.contains(m.column, m.row)) continue;
                if (hit.kind == HitArea::Kind::Version)
                    app.select(hit.index);
                else
                    another_piece(app, hit.index);
                return;
            }
            return;
        case MouseKind::Drag:
            // Only the column counts here, so a drag begun on the timeline goes on when the
            // pointer leaves its row.
            if (m.button == MouseButton::Left && app.dragging && app.timeline) seek_on_timeline(app, m.column);
            return;
        default: return;
    }
}

}  // namespace

void handle(App& app, const platform::term::Event& event) {
    if (const auto* k = std::get_if<KeyEvent>(&event)) key(app, *k);
    if (const auto* m = std::get_if<MouseEvent>(&event)) mouse(app, *m);
}

}  // namespace korvane::compare
