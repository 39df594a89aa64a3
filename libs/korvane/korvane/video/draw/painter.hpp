#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/draw/look.hpp"
#include "korvane/video/draw/picture.hpp"
#include "korvane/video/draw/tables.hpp"
#include "korvane/video/song/song.hpp"

namespace korvane::video::draw {

// Paints the frames of one song video: the background (plain with octave lines, or the photo),
// the title strip, falling notes, the keyboard with its lit keys, the progress bar and the
// "Made with" line, and, once, the end card the encoder blends in after the song.
//
// Built once per video on the video job's thread; building draws every layer that does not move
// (text, photo, halo, icons) and allocates them. `scene` is then called on the same thread for
// every frame: it copies the prepared layers and draws the moving parts, allocating nothing.
// Nothing changes after building, so the same song and look always paint the same frames.
class Painter {
public:
    // Fails only on the background photo, with the message for the user.
    static std::expected<Painter, std::string> build(song::Song song, const Look& look,
                                                     const backdrop::NetworkQuery& query = backdrop::on_network);

    // Paints the frame at `t` seconds into `frame`, every pixel of it. A frame of another size
    // than `width()` × `height()` stops the program.
    void scene(double t, Picture& frame) const;

    std::uint32_t width() const noexcept { return layout_->width; }
    std::uint32_t height() const noexcept { return layout_->height; }
    // The song's length; the video runs on past it for the end card or a short rest.
    double seconds() const noexcept { return song_.seconds; }
    bool end_card_shown() const noexcept { return look_.end_card; }
    const Picture& end_card() const noexcept { return end_card_; }

    // Where key `k` lies: its left edge and width, both 0 for keys outside the drawn range.
    struct Key {
        float x = 0;
        float width = 0;
    };
    const std::array<Key, 128>& keys() const noexcept { return keys_; }

private:
    Painter(song::Song song, const Look& look);
    Colour note_colour(const song::Note& note) const noexcept;
    Colour lit_colour(const song::Note& note) const noexcept;
    void draw_keyboard(const std::array<const Colour*, 128>& lit, Picture& frame) const noexcept;
    void draw_fade_and_bar(double t, Picture& frame) const noexcept;

    song::Song song_;
    Look look_;
    const Layout* layout_;
    const Theme* theme_;
    std::array<Key, 128> keys_{};
    double longest_ = 0.0;  // the longest note's length, which bounds the notes a frame can see
    Picture background_;
    std::vector<std::uint8_t> title_strip_;   // rows 0 up to the strip's height
    std::vector<std::uint8_t> bottom_strip_;  // rows from the strip's first to the frame's last
    Picture end_card_;
};

}  // namespace korvane::video::draw
