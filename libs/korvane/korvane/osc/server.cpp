/*
 * Runs the server behind a handle whose whole state sits on the heap, so that its threads can keep
 * a reference to that state while the handle moves. `listen` binds the socket, builds the state,
 * then starts the report and receive threads, turning a failure on the way into a text. Datagrams
 * pass from the receive thread into `dispatch`, which shares the counters, the live output and the
 * request queues with the owner's calls. `route` and `follow` change where the notes go while
 * those threads keep running. Dropping the state ends the route first, then the receive and report
 * threads.
 */
#include "korvane/osc/server.hpp"

#include <array>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvane/osc/reply.hpp"
#include "korvane/osc/stop_signal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/os_error.hpp"
#include "platform/thread.hpp"

namespace korvane::osc {

struct OscIn::State {
    State(player::Feed f, std::shared_ptr<player::Stats> s, std::string n, platform::udp::Socket sock,
          platform::udp::Socket report, Requests taken, OscClock clock, const SenderLookup& lookup)
        : link(std::move(f), std::move(s)),
          name(std::move(n)),
          socket(std::move(sock)),
          report_socket(std::move(report)),
          dispatch(link, DispatchShared{live_out, target, pictures, requests, handled, unknown, refused, turned_away},
                   taken, socket, name, clock, lookup) {}

    ~State() {
        // Done while the receive thread still runs: this closes the line, joins the route thread
        // and gives the held pedals back to the engine.
        route({});
        // Raised before the two wake-ups below, so that a receive thread woken by either finds the
        // flag already set.
        stop.raise();
        // The wake-up datagram ends a receive blocked in the system; `wake` then makes sure,
        // should the datagram be lost, and ends every later receive too.
        reply(platform::udp::Address::loopback_v4(socket.port()), "/qx/stop", {});
        socket.wake();
        // When `listen` fails half way a thread may never have started, and joining such a thread
        // would throw.
        if (receive.joinable()) receive.join();
        if (report.joinable()) report.join();
    }

    std::uint64_t now() const {
        return link.with([](const player::Feed& feed) { return at_hand(feed); });
    }

    // The player's sample time at which an event sent now is heard.
    static std::uint64_t at_hand(const player::Feed& feed) noexcept {
        // Saturating, so a sum past the largest sample time stays there instead of wrapping round
        // to a time long gone.
        return korvane_base::add_saturating(feed.clock->now(), feed.delay);
    }

    // Every change of route passes through "not routed": the old line is taken out and its thread
    // joined before a new one is made, so two route threads never run at once.
    void route(std::optional<MidiPort> port) {
        live_out.set_routed(false);
        if (auto old = live_out.exchange_line(nullptr)) old->close();
        // The old thread silences its port and ends at once; joining here keeps its last
        // messages before anything of the next route.
        if (route_thread.joinable()) route_thread.join();
        // Only a plain end of the route gives the pedals back here; with a new port the notes
        // leave the engine again at once.
        if (!port) {
            restore_pedals();
            return;
        }
        // Owned by both the route thread and `live_out`, so the line lives until the later of the
        // two lets go.
        auto line = std::make_shared<RouteLine>();
        try {
            route_thread = std::thread([line, port = std::move(*port)]() mutable { run_route(*line, std::move(port)); });
        } catch (const std::system_error&) {
            // `routed` is still false and no line is set, so notes stay with the engine.
            return;
        }
        // The line goes in before the flag is set, and the flag is cleared before the line is
        // taken out above, so the flag is up only while a line is in place.
        live_out.exchange_line(std::move(line));
        live_out.set_routed(true);
    }

    void restore_pedals() const {
        link.with([&](const player::Feed& feed) { restore_pedals_to(feed); });
    }

    // A new player knows nothing of the pedals held: they stay down on it, as the foot does. While
    // the notes go to a MIDI port the pedals went there too, and the engine gets them back when
    // the route ends.
    void follow(player::Feed feed, std::shared_ptr<player::Stats> stats) {
        // The pedals go to `fresh`, since `feed` is given away in this same call.
        link.replace(std::move(feed), std::move(stats), [&](const player::Feed& fresh) {
            if (!live_out.routed()) restore_pedals_to(fresh);
        });
    }

    // Values under 64 count as pedal up and are skipped: a sustain of 100 on channel 2 is sent
    // again as 100, one of 30 is not.
    void restore_pedals_to(const player::Feed& feed) const {
        using korvane_core::midi::EventKind;
        // Read once, so that all the pedals land on the same sample.
        const std::uint64_t t = at_hand(feed);
        // The order must match the rows of `live_out.held`: the row number picks both the value
        // and the kind of event sent.
        constexpr std::array<EventKind (*)(std::uint8_t) noexcept, 3> pedal{EventKind::Sustain, EventKind::Sostenuto,
                                                                             EventKind::Soft};
        for (std::size_t row = 0; row < 3; ++row)
            for (std::uint8_t c = 0; c < 16; ++c)
                if (const auto v = live_out.held(row, c); v >= 64) feed.events.send({t, c, pedal[row](v)});
    }

    // The order of the members matters: `dispatch` is built from the link, the socket, the name
    // and the shared members above it, so it has to come after them, and it is destroyed before
    // them.
    PlayerLink link;
    std::string name;
    platform::udp::Socket socket;
    platform::udp::Socket report_socket;
    StopSignal stop;
    std::atomic<std::uint64_t> handled{0};
    std::atomic<std::uint64_t> unknown{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> turned_away{0};
    LiveOut live_out;
    LimitingTarget target;
    PictureThreads pictures;
    RequestQueues requests;
    Dispatch dispatch;
    std::thread route_thread;
    std::thread receive;
    std::thread report;
};

OscIn::OscIn(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// Defaulted here, where `State` is complete. A moved-from server holds no state, so none of the
// calls below may be made on it; assigning over a running server stops that one first.
OscIn::OscIn(OscIn&&) noexcept = default;
OscIn& OscIn::operator=(OscIn&&) noexcept = default;
OscIn::~OscIn() = default;

std::uint16_t OscIn::port() const noexcept { return state_->socket.port(); }
// Relaxed is enough for the four counters: each is a total on its own, and no other data is read
// on the strength of it.
std::uint64_t OscIn::handled() const noexcept { return state_->handled.load(std::memory_order_relaxed); }
std::uint64_t OscIn::unknown() const noexcept { return state_->unknown.load(std::memory_order_relaxed); }
std::uint64_t OscIn::refused() const noexcept { return state_->refused.load(std::memory_order_relaxed); }
std::uint64_t OscIn::turned_away() const noexcept { return state_->turned_away.load(std::memory_order_relaxed); }
bool OscIn::requests_settled() const { return state_->dispatch.requests_settled(); }
std::uint64_t OscIn::now() const { return state_->now(); }
void OscIn::route(std::optional<MidiPort> port) { state_->route(std::move(port)); }
void OscIn::restore_pedals() const { state_->restore_pedals(); }
void OscIn::follow(player::Feed feed, std::shared_ptr<player::Stats> stats) {
    state_->follow(std::move(feed), std::move(stats));
}
std::optional<VideoAsk> OscIn::take_video() { return state_->requests.video.take(); }
std::optional<RenderAsk> OscIn::take_render() { return state_->requests.render.take(); }
std::optional<ChannelsAsk> OscIn::take_channels() { return state_->requests.channels.take(); }
std::optional<PresetAsk> OscIn::take_preset() { return state_->requests.preset.take(); }
std::optional<SpaceAsk> OscIn::take_space() { return state_->requests.space.take(); }

std::expected<OscIn, std::string> listen(const player::Player& player, std::uint16_t port, std::string_view name,
                                         Requests requests) {
    return listen(player.feed(), player.stats(), port, name, requests);
}

std::expected<OscIn, std::string> listen(player::Feed feed, std::shared_ptr<player::Stats> stats,
                                         std::uint16_t port, std::string_view name, Requests requests,
                                         OscClock clock, const SenderLookup& lookup) {
    auto socket = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(port));
    if (!socket) {
        if (socket.error().in_use()) return std::unexpected(fmt::format("port {} is in use by another program", port));
        return std::unexpected(
            fmt::format("port {} cannot be opened ({})", port, korvane_base::os_error_text(socket.error().code)));
    }
    // A second handle on the same socket, so the report thread sends from the same port without
    // sharing the receive thread's object.
    auto report_socket = socket->duplicate();
    if (!report_socket) return std::unexpected(korvane_base::os_error_text(report_socket.error().code));

    std::unique_ptr<OscIn::State> state;
    try {
        state = std::make_unique<OscIn::State>(std::move(feed), std::move(stats), std::string(name), std::move(*socket),
                                               std::move(*report_socket), requests, clock, lookup);
    } catch (const std::system_error& e) {
        return std::unexpected(korvane_base::os_error_text(e.code().value()));
    }
    OscIn::State& s = *state;
    try {
        // The receive thread starts last, so no datagram is acted on by a server that then fails
        // to start.
        s.report = std::thread([&s] { run_limiting_report(s.stop, s.link, s.target, s.report_socket, s.name); });
        s.receive = std::thread([&s] { receive_datagrams(s.socket, s.stop, s.dispatch); });
    } catch (const std::system_error& e) {
        // The state's drop stops and joins whichever thread did start.
        return std::unexpected(korvane_base::os_error_text(e.code().value()));
    }
    return OscIn(std::move(state));
}

}  // namespace korvane::osc
