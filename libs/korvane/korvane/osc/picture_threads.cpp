#include "korvane/osc/picture_threads.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "korvane/osc/file_requests.hpp"
#include "korvane/osc/reply.hpp"
#include "korvane/product/product.hpp"
#include "korvane/video/hand/small_picture.hpp"
#include "platform/thread.hpp"

namespace korvane::osc {

void answer_picture(const platform::udp::Address& to, bool found, const std::string& text) {
    const std::array<Arg, 2> args{Str{found ? "color" : "failed"}, Str{text}};
    reply(to, "/qx/picture_color", args);
}

std::expected<video::draw::Colour, std::string> PictureThreads::note_colour(const std::filesystem::path& path) {
    // A picture is a name, never one of the program's own descriptors.
    if (auto refused = own_descriptor_refusal(path, product::current().name))
        return std::unexpected(sentence(std::move(*refused)));
    return video::hand::picture_colour(path);
}

PictureThreads::~PictureThreads() {
    std::lock_guard guard(lock_);
    for (auto& r : running_) r.thread.join();
}

std::size_t PictureThreads::reap() {
    std::erase_if(running_, [](Running& r) {
        if (!r.done->load(std::memory_order_acquire)) return false;
        r.thread.join();
        return true;
    });
    return running_.size();
}

void PictureThreads::start(std::string path, const platform::udp::Address& to) {
    std::lock_guard guard(lock_);
    if (reap() >= MOST) {
        answer_picture(to, false, "busy with another picture; try again");
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Room first, so a started thread always finds its place to be joined from.
    running_.reserve(running_.size() + 1);
    try {
        std::thread thread([find = find_, path = std::move(path), to, done] {
            platform::thread::set_name("picture colour");
            const auto colour = find(path);
            // The picture is read: a new request may start while this answer leaves (joining
            // this thread then waits only for the send).
            done->store(true, std::memory_order_release);
            if (colour)
                answer_picture(to, true, fmt::format("#{:02X}{:02X}{:02X}", colour->r, colour->g, colour->b));
            else
                answer_picture(to, false, colour.error());
        });
        running_.push_back(Running{std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        // No thread to be had: the request goes unanswered, as when its answer is lost.
    }
}

}  // namespace korvane::osc
