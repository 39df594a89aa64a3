#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvane/video/draw/picture.hpp"
#include "platform/udp.hpp"

// The composing program's "/qx/picture_color" requests: each finds the note colour of a picture
// file on a short thread of its own ("picture colour") and answers "/qx/picture_color" itself,
// so a slow picture never holds up notes. The receive thread starts them; the server's drop
// waits for those still running.
namespace korvane::osc {

class PictureThreads {
public:
    // At most this many pictures are read at once; a request beyond them is answered busy.
    static constexpr std::size_t MOST = 2;

    // How a picture's note colour is found: the song videos' own rule outside tests.
    using FindColour =
        std::function<std::expected<video::draw::Colour, std::string>(const std::filesystem::path& path)>;
    static std::expected<video::draw::Colour, std::string> note_colour(const std::filesystem::path& path);

    explicit PictureThreads(FindColour find = note_colour) : find_(std::move(find)) {}
    PictureThreads(const PictureThreads&) = delete;
    PictureThreads& operator=(const PictureThreads&) = delete;
    // Waits for the threads still running.
    ~PictureThreads();

    // Receive thread: finds the colour of the picture at `path` and answers `to`: "color" and
    // "#RRGGBB", or "failed" and why. When the system cannot start a thread the request is
    // dropped.
    void start(std::string path, const platform::udp::Address& to);

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Joins the threads that have finished; the ones left.
    std::size_t reap();

    const FindColour find_;
    std::mutex lock_;
    std::vector<Running> running_;  // under lock_
};

// The answer to a picture-colour request, given the colour as "#RRGGBB" or the reason it could
// not be found.
void answer_picture(const platform::udp::Address& to, bool found, const std::string& text);

}  // namespace korvane::osc
