#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvane/osc/message.hpp"
#include "korvane/video/hand/request.hpp"
#include "platform/udp.hpp"

// The composing program's side of a video: its make-video message read into a request, and the
// "/qx/video" news that follow a job (busy, failed, started, progress, done, cancelled). Called
// on the application object's thread, and by a running job's owner as it drops it. Each news
// message opens and closes its own socket.
namespace korvane::video::hand {

// Sends "/qx/video" (status, number, text) as one datagram to `to` from a fresh socket on the
// loopback address of its family, port chosen by the system. Nothing without an address; every
// failure is ignored.
void reply(const std::optional<platform::udp::Address>& to, std::string_view status, std::int32_t number,
           std::string_view text);

// The make-video message's arguments, by position: MIDI file, title, composing-program mark,
// second line, colors, shape, tag, end card, folder, picture, note colour, progress bar, picture
// position; missing trailing ones and ones of the wrong type count as not given, those past the
// thirteenth are ignored. The news go back to `sender`. None when the first argument is not a
// string (the server drops such a message).
std::optional<Request> request_sent(std::span<const osc::Arg> arguments, const platform::udp::Address& sender);

// The progress news of a running job: the whole percent done, and the time left as "M:SS left"
// (the job's own estimate when it has one; else, from 20 thousandths on, the elapsed time scaled
// to what remains, rounded up), empty while nothing can be told.
struct ProgressNews {
    std::int32_t percent = 0;
    std::string left;
};
ProgressNews progress_news(std::uint32_t permille, std::uint32_t seconds_left, double elapsed_seconds);

// The last video this application saved, and the status text it showed then.
struct Saved {
    std::filesystem::path path;
    std::string shown;

    // The saved video's path while the status line still shows exactly its text; else none.
    static std::optional<std::filesystem::path> shown_path(const std::optional<Saved>& saved, std::string_view status);
};

}  // namespace korvane::video::hand
