#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane/chan/channel.hpp"
#include "korvane/osc/ask.hpp"
#include "korvane/osc/part_file.hpp"
#include "korvane/osc/server.hpp"
#include "korvane/osc/wire.hpp"
#include "platform/udp.hpp"
#include "platform/udp_closings.hpp"

namespace {

using namespace korvane::osc;

// A timed bundle of 20 note messages, as the composing program sends a chord and its releases.
std::vector<std::uint8_t> note_bundle() {
    std::vector<std::uint8_t> b{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 20; ++i) {
        const auto m = encode(i % 2 ? "/qx/note_off" : "/qx/note_on",
                              std::vector<Arg>{Int{40 + i}, Float{90.0f}, Int{1 + i % 4}});
        const auto n = static_cast<std::uint32_t>(m.size());
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(n >> shift));
        b.insert(b.end(), m.begin(), m.end());
    }
    return b;
}

void BM_DecodeAndAskNoteBundle(benchmark::State& state) {
    const auto bundle = note_bundle();
    std::vector<Message> messages;
    std::size_t handled = 0;
    for (auto _ : state) {
        decode(bundle, messages);
        for (const auto& m : messages) benchmark::DoNotOptimize(ask(m));
        handled += messages.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(handled));
    state.SetLabel("items = messages");
}
BENCHMARK(BM_DecodeAndAskNoteBundle);

// What a request of the user's own waits, past its lookup, to know that no socket on its port was
// destroyed since it came: a socket closed on every processor and their notices heard. Wall time,
// since it is mostly waiting for each processor to run the thread kept there.
void BM_ClosedSocketsHeardUpToNow(benchmark::State& state) {
    const auto closings = platform::udp::Closings::watch(std::chrono::minutes(1));
    if (!closings) {
        state.SkipWithError("the kernel does not tell of closed sockets here");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(closings->since(1, std::chrono::system_clock::now(),
                                                 std::chrono::steady_clock::now() + std::chrono::minutes(1)));
}
BENCHMARK(BM_ClosedSocketsHeardUpToNow)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ParseEvents100kLines(benchmark::State& state) {
    std::string text = "# a part of 100000 lines\n";
    for (int i = 0; i < 99'999; ++i) {
        const double t = i * 0.01;
        switch (i % 4) {
            case 0: text += std::to_string(t) + " /qx/note_on " + std::to_string(40 + i % 40) + " 96 1\n"; break;
            case 1: text += std::to_string(t) + " /qx/note_off " + std::to_string(40 + (i - 1) % 40) + " 1\n"; break;
            case 2: text += std::to_string(t) + " /qx/strum 1 1 100 0 52 55 59\n"; break;
            default: text += std::to_string(t) + " /qx/cc 64 " + std::to_string(i % 128) + " 1\n"; break;
        }
    }
    for (auto _ : state) {
        auto parsed = parse_events(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
    state.SetLabel("items = lines");
}
BENCHMARK(BM_ParseEvents100kLines)->Unit(benchmark::kMillisecond);

// The whole road of a chord through the server: the client's send, the kernel's loopback, the
// receive thread's decoding, timing and dispatch, until the 20 events wait on the player's
// event channel.
void BM_BundleToPlayerChannel(benchmark::State& state) {
    using namespace korvane::player;
    auto [events, received] = korvane::chan::channel<LiveEvent>();
    auto [commands, commands_received] = korvane::chan::channel<Cmd>();
    Feed feed{events, commands, std::make_shared<OutputClock>(48000.0, true), 480, std::make_shared<VelocityTable>(),
              nullptr};
    auto server = listen(feed, std::make_shared<Stats>(), 0, "Korvane");
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    auto client = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    if (!client) {
        state.SkipWithError(client.error().text.c_str());
        return;
    }
    const auto bundle = note_bundle();
    const auto to = platform::udp::Address::loopback_v4(server->port());
    for (auto _ : state) {
        (void)client->send_to(bundle, to);
        for (int got = 0; got < 20;)
            if (received.try_receive()) ++got;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = datagrams of 20 messages");
}
BENCHMARK(BM_BundleToPlayerChannel)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
