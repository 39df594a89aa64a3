// The layer pool: its size, its threads, and scoped jobs.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers/layer_pool.hpp"

namespace {

using korvane_core::stream::layers::LayerPool;
using korvane_core::stream::layers::pool_threads;

// The expected count is the number of processors less one, held between 1 and 3: 0 and 1
// processors still give one thread, 4 gives 3, and 5 or 64 give no more than 3.
TEST(LayerPool, ThreadCountLeavesOneProcessorToTheCaller) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {64, 3}};
    for (const auto& [processors, threads] : cases) EXPECT_EQ(pool_threads(processors), threads) << processors;
}

std::atomic<int> hook_calls{0};
void count_hook() { ++hook_calls; }

TEST(LayerPool, NamedThreadsCallTheStartHook) {
    // The hook has to be in place before the pool starts its threads. The counter is shared by the
    // whole process, so the test compares the growth since hooks_before.
    korvane_core::stream::SOUND_THREAD_START.set(&count_hook);
    const int hooks_before = hook_calls.load();
    LayerPool pool(3);
    EXPECT_EQ(pool.threads(), 3u);

    // Three jobs that wait for each other can only finish on three different threads; the
    // caller does not help before it waits.
    struct Context {
        std::atomic<int> started{0};
        std::mutex names_lock;
        std::set<std::string> names;
    } context;
    // Declared after context, so the scope is destroyed before the data its jobs point to.
    LayerPool::Scope scope(pool);
    for (int i = 0; i < 3; ++i) {
        scope.spawn([](void* p) {
            auto& c = *static_cast<Context*>(p);
            ++c.started;
            // The time limit turns a pool with too few threads into a failed name check instead of
            // a hang.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (c.started.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            char name[32] = {};
            // On Linux a thread name holds 15 characters and a terminator, and "korvane layer 0"
            // is exactly 15 long.
            pthread_getname_np(pthread_self(), name, sizeof name);
            const std::lock_guard lock(c.names_lock);
            c.names.insert(name);
        }, &context);
    }
    // Waiting for all three starts here keeps wait() from taking a job onto the test's own thread,
    // whose name would then land in the set.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (context.started.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    scope.wait();
    EXPECT_EQ(context.names, (std::set<std::string>{"korvane layer 0", "korvane layer 1", "korvane layer 2"}));
    EXPECT_EQ(hook_calls.load() - hooks_before, 3);
}

TEST(LayerPool, ScopesRunEveryJobEvenWhenTheTableIsFull) {
    LayerPool pool(2);
    std::atomic<int> done{0};
    const auto bump = [](void* p) { ++*static_cast<std::atomic<int>*>(p); };
    for (const int jobs : {0, 1, 5, 300}) {
        done = 0;
        LayerPool::Scope scope(pool);
        for (int i = 0; i < jobs; ++i) scope.spawn(bump, &done);
        scope.wait();
        EXPECT_EQ(done.load(), jobs);
    }
    // The loop spawns 0 + 1 + 5 + 300 = 306 jobs, and the count runs on across scopes.
    EXPECT_EQ(pool.jobs_spawned(), 306u);
}

TEST(LayerPool, AFailingJobComesBackToTheWaiter) {
    LayerPool pool(1);
    std::atomic<int> done{0};
    LayerPool::Scope scope(pool);
    scope.spawn([](void*) { throw std::runtime_error("job failed"); }, nullptr);
    scope.spawn([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &done);
    try {
        scope.wait();
        ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job failed");
    }
    EXPECT_EQ(done.load(), 1);  // the other jobs still ran
    // A second wait returns normally; a failure thrown again would leave the test body and fail
    // the test.
    scope.wait();               // reported once
}

TEST(LayerPool, SeveralOwnersShareThePool) {
    LayerPool pool(3);
    constexpr int owners = 4, rounds = 300, per_round = 5;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int o = 0; o < owners; ++o) {
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                int counts[per_round] = {};
                LayerPool::Scope scope(pool);
                // Plain ints are enough: one job writes each count, and the owner reads it after
                // wait() has returned.
                for (int& c : counts) scope.spawn([](void* p) { ++*static_cast<int*>(p); }, &c);
                scope.wait();
                for (const int c : counts) {
                    // 0 would mean that wait() came back before this owner's job had run, and 2
                    // that a job ran twice.
                    if (c != 1) ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 owners times 300 rounds times 5 jobs makes 6000.
    EXPECT_EQ(pool.jobs_spawned(), std::uint64_t{owners * rounds * per_round});
}

}  // namespace
