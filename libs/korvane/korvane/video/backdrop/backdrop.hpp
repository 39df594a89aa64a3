#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "korvane/video/draw/picture.hpp"
#include "platform/picture/image.hpp"

// The background photo of a video: which files may be used (with the messages for the user),
// decoding with the photo's orientation, and placing it, cover-scaled and cropped, behind the
// falling notes. Everything runs on the calling thread (the video job's, the window's for a
// preview, an OSC job's); decoding and placing allocate the picture.
namespace korvane::video::backdrop {

enum class PathClass : std::uint8_t { Network = 0, Unusable = 1, Local = 2 };

// Answers whether an absolute path lies on a network file system (NFS, SMB, CIFS, AFS, Coda, 9P,
// Ceph; not FUSE); nothing when it cannot tell. Tests pass their own.
using NetworkQuery = std::function<std::optional<bool>(const std::filesystem::path& path)>;

// The system's answer: statfs of the nearest existing folder of the path.
std::optional<bool> on_network(const std::filesystem::path& path);

// Unusable: empty, relative or longer than 1000 characters. Network: `query` says so. Local
// otherwise.
PathClass local_path(const std::filesystem::path& path, const NetworkQuery& query = on_network);

// The picture's file name for messages (invalid bytes replaced), or the whole path when it has
// no file name.
std::string name_of(const std::filesystem::path& path);

// The messages for a picture that is no longer there, and for one too large.
std::string gone(const std::filesystem::path& path);
std::string too_large(const std::filesystem::path& path);

// Whether the file may be used as a background: a local path, a .jpg, .jpeg or .png name (any
// case), an existing regular file (links followed) of at most 50,000,000 bytes.
std::expected<void, std::string> allowed(const std::filesystem::path& path, const NetworkQuery& query = on_network);

// A decoded picture and the EXIF orientation that shows it upright.
struct Opened {
    platform::picture::Rgba image;
    std::uint16_t orientation = 1;
};

// `allowed`, then decodes the file as its extension says (the size checked from the header
// first: each side at most 20,000 pixels, 100,000,000 in all), or gives the message for the user.
std::expected<Opened, std::string> open(const std::filesystem::path& path, const NetworkQuery& query = on_network);

// A box blur of `radius` along one direction, edges clamped, in place: `lines` lines of
// `count` pixels of 3 bytes, `line_step` bytes from one line's start to the next and
// `pixel_step` from one pixel to the next (rows: 3 and the row's bytes; columns the reverse).
void blur(std::span<std::uint8_t> pixels, std::size_t count, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::size_t radius);

enum class Look : std::uint8_t { AsIs = 0, Dimmed = 1, Blurred = 2 };

// Where the photo goes: rows `top` up to (not including) `bottom` of `frame`, over the theme's
// `background` colour.
struct Region {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    draw::Colour background;
};

// Paints the photo at `path` into the region of `frame`: turned upright, scaled to cover the
// region, cropped at `position` (0 the left or top edge, 1 the other) along the direction it is
// too long, composited over the background colour, then blurred (three passes of a box blur)
// and dimmed as `look` says. A message for the user when the picture can't be used.
std::expected<void, std::string> place(const std::filesystem::path& path, float position, Look look, Region region,
                                       draw::Picture& frame, const NetworkQuery& query = on_network);

// Lays a premultiplied RGBA picture over a plain colour, giving its RGB bytes in `out` (3 bytes
// a pixel, the picture's size).
void over_background(const platform::picture::Rgba& premultiplied, draw::Colour background, std::span<std::uint8_t> out);

// The pixel work of `place`, for a picture already opened.
void place_opened(const Opened& opened, float position, Look look, Region region, draw::Picture& frame);

}  // namespace korvane::video::backdrop
