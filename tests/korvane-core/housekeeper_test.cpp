// What the housekeeper destroys goes back to the system, not only to the heap: an engine's heap
// blocks left between blocks still in use (which the heap would keep resident for later) are
// given back once a retired engine is destroyed, and once a mix is.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "korvane_base/heap_trim.hpp"
#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "support/eventually.hpp"
#include "support/held_now.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_core::stream::Engine;
using korvane_core::stream::layers::housekeeper;
using korvane_core::stream::layers::LayerMix;

constexpr std::size_t BLOCK = 60 << 10;  // below the size that gets a mapping of its own
constexpr std::size_t HELD = 96 << 20;

// A silent engine holding HELD bytes of written heap blocks. Between its blocks the test keeps
// small blocks of its own alive, so that what the engine frees lies between blocks in use, as
// an engine's does among everything else the process made meanwhile.
class Holding final : public Engine {
public:
    explicit Holding(std::vector<std::unique_ptr<char[]>>& kept) {
        for (std::size_t at = 0; at < HELD; at += BLOCK) {
            auto& block = blocks_.emplace_back(new char[BLOCK]);
            for (std::size_t i = 0; i < BLOCK; i += 512) block[i] = 1;
            kept.emplace_back(new char[64]);
        }
    }
    void event(std::size_t, EventKind) noexcept override {}
    void process(std::span<float> left, std::span<float> right) noexcept override {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) noexcept override { process(left, right); }
    bool idle() noexcept override { return true; }
    std::size_t active_voices() noexcept override { return 0; }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
};

long resident_kb() { return korvane_test::status_field("VmRSS"); }

TEST(HousekeeperTrim, WhatItDestroysLeavesTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks in quarantine, apart from the heap trimmed here";
#endif
    enum class Goes { Retired, WithTheMix };
    for (const Goes goes : {Goes::Retired, Goes::WithTheMix}) {
        SCOPED_TRACE(goes == Goes::Retired ? "a retired engine" : "a destroyed mix");
        std::vector<std::unique_ptr<char[]>> kept;
        auto mix = std::make_unique<LayerMix>(48000);
        ASSERT_TRUE(mix->pieces());
        std::array<float, 256> left{}, right{};
        // Settled before measuring: the pool's threads and the first pieces' lists, and nothing
        // free in the heap that the engine's blocks could take without growing the process.
        mix->process_piece(left, right);
        korvane_base::trim_heap();
        const long before = resident_kb();
        mix->set(0, std::make_unique<Holding>(kept), {0.0f, 0.0f, 0xffff, 0});
        mix->process_piece(left, right);
        const long holding = resident_kb();
        ASSERT_GT(holding - before, static_cast<long>(HELD >> 10) * 9 / 10);

        const std::uint64_t destroyed = housekeeper().destroyed();
        if (goes == Goes::Retired) {
            // A silent retired engine leaves at the next piece, for the housekeeper to destroy.
            mix->retire(0, false);
            mix->process_piece(left, right);
            ASSERT_TRUE(korvane_test::eventually([&] { return housekeeper().destroyed() > destroyed; }));
        } else {
            mix.reset();
        }
        // Within the housekeeper's rounds, with no further piece rendered.
        EXPECT_TRUE(korvane_test::eventually([&] { return resident_kb() < holding - static_cast<long>(HELD >> 10) / 2; }))
            << "resident " << resident_kb() << " kB, " << holding << " kB with the engine, " << before << " kB before";
    }
}

}  // namespace
