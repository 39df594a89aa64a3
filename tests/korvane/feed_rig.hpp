#pragma once
// A feed for producers of timed events whose clock the test moves by hand, so every stamp the
// producer makes is exact, with the receiving ends of its channels kept by the test.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "korvane/chan/channel.hpp"
#include "korvane/player/player.hpp"
#include "support/eventually.hpp"

namespace korvane_test {

struct FeedRig {
    static constexpr double RATE = 48000.0;
    static constexpr std::uint64_t DELAY = 960;

    std::shared_ptr<korvane::player::OutputClock> clock = std::make_shared<korvane::player::OutputClock>(RATE, true);
    std::optional<korvane::player::EventReceiver> events;
    std::optional<korvane::player::CmdReceiver> commands;
    korvane::player::Feed feed;

    FeedRig() : FeedRig(korvane::chan::channel<korvane::player::LiveEvent>(), korvane::chan::channel<korvane::player::Cmd>()) {}

private:
    FeedRig(std::pair<korvane::player::EventSender, korvane::player::EventReceiver> e,
            std::pair<korvane::player::CmdSender, korvane::player::CmdReceiver> c)
        : events(std::move(e.second)),
          commands(std::move(c.second)),
          feed{std::move(e.first), std::move(c.first), clock, DELAY, std::make_shared<korvane::player::VelocityTable>(),
               std::make_shared<korvane::keytake::KeyTake>()} {}

public:
    // Moves the player's sample time forward to `frame`.
    void at(std::uint64_t frame) { clock->take(frame - clock->frames_taken()); }

    // The next `n` events the producer sends (waiting for them), or fewer when they do not come.
    std::vector<korvane::player::LiveEvent> receive(std::size_t n) {
        std::vector<korvane::player::LiveEvent> got;
        eventually([&] {
            while (auto e = events->try_receive()) got.push_back(*e);
            return got.size() >= n;
        });
        return got;
    }

    // Everything already sent.
    std::vector<korvane::player::LiveEvent> sent() {
        std::vector<korvane::player::LiveEvent> got;
        while (auto e = events->try_receive()) got.push_back(*e);
        return got;
    }

    // Whether a panic command comes.
    bool panicked() {
        return eventually([&] {
            auto c = commands->try_receive();
            return c && std::holds_alternative<korvane::player::Cmd::Panic>(c->what);
        });
    }
};

}  // namespace korvane_test
