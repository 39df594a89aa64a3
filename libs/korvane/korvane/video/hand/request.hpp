#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/video/hand/choices.hpp"
#include "platform/udp.hpp"

// Video requests: what the desktop program's --make-video options and the composing program's
// make-video message ask for, checked into one record with the messages for the user. Pure
// functions on the caller's thread (the desktop start-up's, the application object's); the
// picture check reads the file's metadata. They allocate their texts.
namespace korvane::video::hand {

// One video request. Problems of its options travel inside it as texts for the user, so that
// whoever opens it can refuse it and tell the requester.
struct Request {
    std::filesystem::path midi;
    std::string title;                         // at most 200 characters
    std::optional<std::string> from_composer;  // set when the composing program asked
    std::expected<bool, std::string> folder = false;  // on: the composing program's videos folder
    // None: the kept choices are loaded when the request is opened.
    std::optional<std::expected<Choices, std::string>> choices;
    std::optional<platform::udp::Address> reply;  // where the video's news go
};

// One option of the desktop command line's video group, for its parser and help.
struct VideoOption {
    std::string_view name;        // "--make-video"
    std::string_view value_name;  // "FILE"
    std::string_view help;
    bool needs_make_video;  // refused by the parser without --make-video
};

// The options in their order on the command line, after --settings.
extern const std::array<VideoOption, 13> MAKE_VIDEO_OPTIONS;

// The desktop command line's video options as parsed; each absent when not given.
struct MakeVideoArgs {
    std::optional<std::filesystem::path> make_video;
    std::optional<std::string> title;
    std::optional<std::string> second_line;
    std::optional<std::string> colors;
    std::optional<std::string> shape;
    std::optional<std::string> folder;
    std::optional<std::string> tag;
    std::optional<std::string> end_card;
    std::optional<std::string> progress_bar;
    std::optional<std::filesystem::path> picture;
    std::optional<std::int64_t> picture_position;
    std::optional<std::string> note_color;
    std::optional<std::uint16_t> reply_port;
    // Not an option: the start-up puts the --preset typed with --make-video here, and the video
    // made at start is played in that sound.
    std::optional<std::string> preset;

    // The request these options make, or none without --make-video. Choices left out are the
    // video box's first settings, never the kept file's; the news go to --reply-port on
    // 127.0.0.1.
    std::optional<Request> request() const;
};

// A switch: "1", "on", "yes", "true" or "0", "off", "no", "false" in any case.
std::expected<bool, std::string> on_off(std::string_view text);

// The videos folder asked for: on for "tessaly", off for none, the empty text or the running
// product's name, in any case.
std::expected<bool, std::string> folder_sent(std::optional<std::string_view> text);

// The choices a request sends, checked in order: picture, note colour, colors, shape.
std::expected<Choices, std::string> choices_sent(std::optional<std::string_view> second_line,
                                                 std::optional<std::string_view> colors,
                                                 std::optional<std::string_view> shape, std::optional<bool> tag,
                                                 std::optional<bool> end_card, std::optional<bool> progress_bar,
                                                 std::optional<std::string_view> picture,
                                                 std::optional<std::string_view> note_colour,
                                                 std::optional<std::int64_t> picture_position);

// `text` cut to its first `n` characters (code points).
std::string first_characters(std::string_view text, std::size_t n);

}  // namespace korvane::video::hand
