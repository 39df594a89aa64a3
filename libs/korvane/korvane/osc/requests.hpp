#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/osc/message.hpp"
#include "platform/udp.hpp"

// The requests the OSC server hands to its owner (the desktop application, or the tool's play
// command, which never takes them): each carries the address it came from, where every answer
// goes. The receive thread makes them; the owner takes them from the server on its own thread.
namespace korvane::osc {

using platform::udp::Address;

// Whose program sent a request that is open to every program, as far as the server could tell:
// the status line names the composing program only for the user's own.
enum class Sender : std::uint8_t {
    own_user,    // a program of the user who runs this one (or of root)
    other_user,  // a program of another user of the machine
    unknown,     // not told: its socket was gone, or the socket tables could not be read in time
};

// Make a song video from the message's arguments, or cancel the running one (no arguments).
struct VideoAsk {
    bool cancel = false;
    std::vector<Arg> args;
    Address reply_to;
};

// One channel of a band render and the WAV file it goes to.
struct BandPart {
    float level_db = 0.0f;     // -60 to +12
    std::uint8_t channel = 1;  // 1 to 16, as sent
    std::filesystem::path file;
};

// Render a part file to a WAV file, alone (`band` empty) or as up to four channels each into
// its own file (`out` is then the first of them). `out` and every band file are absolute paths
// ending in ".wav": the request may only choose where its own WAV files go.
struct RenderAsk {
    std::optional<double> rate;  // hertz, 8000 to 192000
    std::filesystem::path part;
    std::filesystem::path out;
    std::vector<BandPart> band;
    std::optional<float> level;  // dB, -60 to +12
    Address reply_to;
    std::int32_t id = 0;  // chosen by the requester, sent back with every answer

    // Sends "/qx/rendered" (id, `status`, `out` as text, `message`) to `reply_to` from a socket
    // of its own; best effort. `status` is "done", "busy" or "error". Any thread.
    void answer(std::string_view status, std::string_view message) const;
};

// Put a preset by name into a slot (0 to 16), or (no name) list the presets for a slot.
struct PresetAsk {
    std::optional<std::string> name;
    bool flag = false;
    std::uint8_t slot = 0;
    Address reply_to;
    Sender sender = Sender::unknown;
};

struct ChannelsAsk {
    std::vector<std::int64_t> channels;
    Address reply_to;
    Sender sender = Sender::unknown;
};

// Choose a room by its name.
struct SpaceAsk {
    std::string name;
    Address reply_to;
    Sender sender = Sender::unknown;
};

// The memory a request holds: its record and the texts and lists it owns.
std::size_t held_bytes(const VideoAsk& ask) noexcept;
std::size_t held_bytes(const RenderAsk& ask) noexcept;
std::size_t held_bytes(const PresetAsk& ask) noexcept;
std::size_t held_bytes(const ChannelsAsk& ask) noexcept;
std::size_t held_bytes(const SpaceAsk& ask) noexcept;

// A render the server answers at once instead of handing it on: the id as far as it was read
// and why.
struct RenderRefused {
    std::int32_t id = 0;
    std::string text;
};

// The render request of "/qx/render" (part, out, id, rate, level), whose first two arguments are
// texts; refused when `out` is not an absolute path ending in ".wav".
std::expected<RenderAsk, RenderRefused> read_render(std::span<const Arg> args, const Address& from);

// The render request of "/qx/render_band" (part, id, rate, then channel, level and WAV file for
// each part), whose first argument is a text; refused with the sentence to answer when the
// parts do not fit.
std::expected<RenderAsk, RenderRefused> read_render_band(std::span<const Arg> args, const Address& from);

// The arguments of "/qx/rendered": id, status, path, message.
std::vector<Arg> rendered_args(std::int32_t id, std::string_view status, std::string_view path,
                               std::string_view message);

}  // namespace korvane::osc
