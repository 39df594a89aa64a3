/*
 * Runs video jobs on their own thread and checks what the requester hears over a loopback UDP
 * socket. `Running::start` takes a job and a reply address and sends the started news; the test
 * then polls `take()` for the result or drops the handle. Dropping it early must cancel, join the
 * thread and send one last message, while dropping it after the result must send nothing.
 * `JobThread` carries what the engine factory saw on the job's thread back to the test.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvane/osc/wire.hpp"
#include "korvane/video/hand/news.hpp"
#include "korvane/video/hand/running.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"
#include "support/test_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::video;
using platform::udp::Address;

// The requester's end: a UDP socket on the loopback address that reads the news, with a timeout.
class Requester {
public:
    explicit Requester(bool v6 = false) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t n = 0;
        if (v6) {
            auto* s = reinterpret_cast<sockaddr_in6*>(&a);
            s->sin6_family = AF_INET6;
            s->sin6_addr = in6addr_loopback;
            n = sizeof *s;
        } else {
            auto* s = reinterpret_cast<sockaddr_in*>(&a);
            s->sin_family = AF_INET;
            s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            n = sizeof *s;
        }
        // The zeroed address asks for port 0, so the kernel picks a free port and parallel runs
        // don't collide; `getsockname` then writes the real port back into `a`. If any step fails,
        // `bound_` stays false and the caller can stop or skip.
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0;
        const std::uint16_t port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        address_ = v6 ? Address::loopback_v6(port) : Address::loopback_v4(port);
    }
    ~Requester() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    const Address& address() const { return address_; }

    // The next news message's arguments, or nothing within `wait`.
    std::optional<std::vector<korvane::osc::Arg>> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout gives 0 and a failed poll -1, and both count as no news.
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        // No UDP payload is longer than this, so a datagram can't be cut short.
        std::vector<std::uint8_t> buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) return std::nullopt;
        std::vector<korvane::osc::Message> messages;
        korvane::osc::decode(std::span(buffer.data(), static_cast<std::size_t>(n)), messages);
        // A datagram of the wrong shape gives an empty list, which equals neither nothing nor real
        // news, so a test that expects either one fails.
        if (messages.size() != 1 || messages[0].address != "/qx/video") return std::vector<korvane::osc::Arg>{};
        return messages[0].args;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    Address address_;
};

std::vector<korvane::osc::Arg> news(const char* status, std::int32_t n, std::string text) {
    return {korvane::osc::Str{status}, korvane::osc::Int{n}, korvane::osc::Str{std::move(text)}};
}

TEST(VideoNews, OneDatagramFromTheLoopback) {
    Requester requester;
    ASSERT_TRUE(requester.bound());
    hand::reply(requester.address(), "done", 100, "/home/me/Documents/Korvane/videos/Moon_River_2026-03-05.mp4");
    EXPECT_EQ(requester.next(), news("done", 100, "/home/me/Documents/Korvane/videos/Moon_River_2026-03-05.mp4"));
    hand::reply(std::nullopt, "done", 100, "x");
    EXPECT_EQ(requester.next(std::chrono::milliseconds(200)), std::nullopt) << "no address, no datagram";

    Requester v6(true);
    // The IPv4 checks have already run by now, so a machine without IPv6 skips just the rest.
    if (!v6.bound()) GTEST_SKIP() << "no IPv6 loopback here";
    hand::reply(v6.address(), "busy", 0, "");
    EXPECT_EQ(v6.next(), news("busy", 0, ""));
}

std::vector<std::uint8_t> song(double seconds) {
    korvane_test::MidiTrack t;
    // With 480 ticks a quarter and the MIDI default of 120 quarters a minute, a second is 960
    // ticks; 60 s puts the note-off at tick 57600.
    t.note_on(0, 0, 60, 100).note_off(static_cast<std::uint32_t>(seconds * 960), 0, 60).end();
    return korvane_test::midi_file(0, 480, {t});
}

// An engine that takes its time, so that a job is still rendering its sound when it is dropped.
class Slow : public korvane_test::TestEngine {
public:
    void process(std::span<float> l, std::span<float> r) noexcept override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TestEngine::process(l, r);
    }
};

// Written on the job's thread and read by the test. `name` and `nice` are plain fields, so they
// may be read only after `built` is seen true or the thread is joined.
struct JobThread {
    std::atomic<bool> built{false};
    std::string name;
    int nice = 0;
};

make::Job job_of(const fs::path& midi, const fs::path& folder, JobThread& seen) {
    make::Job job;
    job.midi = midi;
    job.folder = folder;
    job.look.title = "Slow";
    job.hardware = false;
    job.threads = 1;
    // Called on the job's thread, which is why it can look up that thread's name and priority. It
    // holds a reference, so `seen` must outlive the job; the tests declare it before `running`.
    job.engine = [&seen](double) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
        std::ifstream comm("/proc/thread-self/comm");
        std::getline(comm, seen.name);
        seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        // Set last, so that whoever sees it true also sees the two fields above.
        seen.built = true;
        return std::make_unique<Slow>();
    };
    return job;
}

TEST(VideoRunning, DroppingARunningJobCancelsAndJoinsIt) {
    const korvane_test::TempFolder tmp("video-running");
    const auto bytes = song(60.0);
    std::ofstream(tmp.path() / "song.mid", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Requester requester;
    ASSERT_TRUE(requester.bound());
    JobThread seen;
    auto running = hand::Running::start(job_of(tmp.path() / "song.mid", tmp.path() / "videos", seen), requester.address());
    EXPECT_EQ(requester.next(), news("started", 0, ""));
    // Waits until the engine is being built, so the drop below hits a job in progress and not one
    // yet to begin.
    ASSERT_TRUE(korvane_test::eventually([&] { return seen.built.load(); }));
    EXPECT_FALSE(running->take().has_value());
    running.reset();  // cancels and joins
    EXPECT_EQ(seen.name, "video");
    // The job runs 5 nicer than the test, capped at 19: 0 becomes 5, and 17 becomes 19.
    EXPECT_EQ(seen.nice, std::min(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) + 5, 19));
    EXPECT_EQ(requester.next(), news("cancelled", 0, ""));
    std::vector<std::string> left;
    // The folder must exist, or the iterator would throw, but a cancelled job may leave no part of
    // a video in it.
    for (const auto& e : fs::directory_iterator(tmp.path() / "videos")) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty());
}

TEST(VideoRunning, AfterTheResultDroppingSendsNothing) {
    const korvane_test::TempFolder tmp("video-running-done");
    Requester requester;
    ASSERT_TRUE(requester.bound());
    JobThread seen;
    auto running = hand::Running::start(job_of(tmp.path() / "none.mid", tmp.path() / "videos", seen), requester.address());
    EXPECT_EQ(requester.next(), news("started", 0, ""));
    std::optional<hand::Running::Result> result;
    // The result is stored inside the condition because the call that finds it also takes it away.
    ASSERT_TRUE(korvane_test::eventually([&] { return (result = running->take()).has_value(); }));
    EXPECT_EQ(result->error(),
              "The MIDI file " + (tmp.path() / "none.mid").string() + " couldn't be read (No such file or directory (os error 2)).");
    EXPECT_TRUE(running->done());
    running.reset();
    // Nothing arrived after the started news: neither the failed job nor the drop sent a message
    // of its own.
    EXPECT_EQ(requester.next(std::chrono::milliseconds(300)), std::nullopt);
}

TEST(VideoRunning, AJobThatThrowsClosesTheChannel) {
    const korvane_test::TempFolder tmp("video-running-throws");
    const auto bytes = song(1.0);
    std::ofstream(tmp.path() / "song.mid", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    JobThread seen;
    make::Job job = job_of(tmp.path() / "song.mid", tmp.path() / "videos", seen);
    job.engine = [](double) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
        throw std::runtime_error("out of order");
    };
    auto running = hand::Running::start(std::move(job), std::nullopt);
    ASSERT_TRUE(korvane_test::eventually([&] {
        // `take()` is called before each look at `closed()`, so the test keeps polling for a
        // result as it waits for the channel to close.
        running->take();
        return running->closed();
    }));
    // Closed but not done is how a job that died without a result differs from one that returned
    // an error.
    EXPECT_FALSE(running->done());
}

}  // namespace
