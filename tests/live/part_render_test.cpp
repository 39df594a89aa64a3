/*
 * Sends part-render requests to a hosted App and checks the single datagram that answers, along
 * with the files written or left unwritten. Composer owns the App and a loopback socket. ask()
 * puts that socket's address in the request, render_part_in_background() starts the job, and
 * reply() blocks until the answer arrives. Replies queue in the socket in the order they were
 * sent, so a test must read one before it can judge the next. The busy flag and the count of
 * engine builds, both shared with the render, show whether work was started and whether the next
 * request can be accepted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "korvane/live/part_render.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/audio/decode.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/pipe_reader.hpp"
#include "support/socket_file.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
using korvane::live::render_part_in_background;
using korvane_live_test::World;
namespace fs = std::filesystem;

// An App (hosted, no device) and a loopback socket where the composing program would listen.
struct Composer {
    // The members are initialised before this body runs, so `thrown` already exists when the build
    // function is wrapped. A failure here throws, since a constructor cannot use the ASSERT
    // macros.
    explicit Composer(const std::string& label) : dir(label) {
        auto services = world.services();
        // The lambda holds its own shared_ptr to the flag, so a build running on another thread
        // can read it whatever becomes of the Composer. The flag is read at each build, which lets
        // a test switch failures on and off after the App is made.
        services.build = [base = services.build, thrown = thrown](const korvane::EngineSpec& spec,
                                                                  const korvane_core::params::Params& sound,
                                                                  double rate) -> korvane::live::Built {
            if (thrown->load()) throw std::runtime_error("the engine threw");
            return base(spec, sound, rate);
        };
        korvane::live::LiveArgs args;
        // The expected headers, sample positions and lengths below count on this rate of 48000.
        args.host = 48000;
        args.home = dir.path();
        auto made = App::create(args, services);
        if (!made) throw std::runtime_error(made.error());
        app = std::move(*made);
        auto bound = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
        if (!bound) throw std::runtime_error(bound.error().text);
        socket.emplace(std::move(*bound));
    }

    korvane::osc::RenderAsk ask(const fs::path& part, const fs::path& out) {
        korvane::osc::RenderAsk a;
        a.part = part;
        a.out = out;
        // The answer comes back to the socket that reply() reads. The id set below must stay the
        // same as the one reply() checks.
        a.reply_to = socket->local();
        a.id = 17;
        return a;
    }

    // The next "/qx/rendered": status, path, message (the id checked on the way).
    std::tuple<std::string, std::string, std::string> reply() {
        // Declared before the watchdog, so it outlives the thread that reads it: the jthread is
        // stopped and joined first when the function returns.
        std::atomic<bool> got{false};
        std::jthread watchdog([&](std::stop_token stop) {
            // 3000 waits of 10 ms give a render about 30 s to answer. After that the blocked
            // receive is woken, and the test fails with "no reply" instead of hanging.
            for (int i = 0; i < 3000 && !stop.stop_requested() && !got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!got) socket->wake();
        });
        std::vector<std::uint8_t> buffer(65536);
        const auto received = socket->receive(buffer);
        // Set before any return. Otherwise the watchdog, stopped at the end of the function, would
        // still wake the socket, and that wake could cut short the next reply().
        got = true;
        if (!received || received->size == 0) return {"no reply", "", ""};
        std::vector<korvane::osc::Message> messages;
        korvane::osc::decode(std::span(buffer).first(received->size), messages);
        EXPECT_EQ(messages.size(), 1u);
        const auto& m = messages.front();
        EXPECT_EQ(m.address, "/qx/rendered");
        EXPECT_EQ(std::get<korvane::osc::Int>(m.args.at(0)).value, 17);
        return {std::get<korvane::osc::Str>(m.args.at(1)).value, std::get<korvane::osc::Str>(m.args.at(2)).value,
                std::get<korvane::osc::Str>(m.args.at(3)).value};
    }

    // A MIDI part: one note of channel `channel` (0-based) from 0 to `seconds` (200 ticks a second).
    fs::path midi(const std::string& name, double seconds, std::uint8_t channel = 0, std::uint8_t velocity = 100) {
        korvane_test::MidiTrack track;
        // At 100 ticks a beat and the MIDI default of 120 beats a minute, a second is 200 ticks,
        // so 12.04 s becomes 2408. Rounding matters because the product may fall just under the
        // whole number, and a plain cast would then lose a tick.
        track.note_on(0, channel, 69, velocity).note_off(static_cast<std::uint32_t>(std::lround(seconds * 200)), channel, 69).end();
        const auto bytes = korvane_test::midi_file(0, 100, {track});
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Members are destroyed in reverse order, so the App ends before the world whose services it
    // uses and before the folder its jobs write in is removed.
    korvane_test::TempFolder dir;
    World world;
    std::shared_ptr<std::atomic<bool>> thrown = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<App> app;
    std::optional<platform::udp::Socket> socket;
};

std::string product() { return std::string(korvane::product::current().name); }

// Compares the header byte for byte, then the length and one sample. The part lasts 12.04 s, yet
// the message says "12 s": the sentence rounds what the file holds in full.
TEST(PartRender, AWholePartIsWrittenAsRenderedWithItsWavHeader) {
    Composer c("part-single");
    const auto out = c.dir.path() / "part.wav";
    render_part_in_background(*c.app, c.ask(c.midi("part.mid", 12.04), out));
    EXPECT_EQ(c.app->status, "Rendering part.mid for Tessaly.");
    EXPECT_EQ(c.reply(), std::make_tuple(std::string("done"), out.string(), std::string("12 s, 1 layer")));
    // The flag must already be free when the answer arrives, so that a composing program can send
    // its next part straight away. Tests below that send several requests in turn rely on this.
    EXPECT_FALSE(c.app->part_render_busy->load());

    const auto bytes = korvane_base::read_file(out);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 68u);
    // The header takes 68 bytes and the rest is samples. The size after "RIFF" leaves out the
    // first 8 bytes of the file, hence 60 + data below.
    const std::uint32_t data = static_cast<std::uint32_t>(bytes->size() - 68);
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    using namespace std::string_literals;
    // The `s` suffix is needed on the pieces that hold zero bytes: a plain C string would end at
    // the first zero and the comparison would miss the rest.
    const std::string header = "RIFF"s + le32(60 + data) + "WAVEfmt "s + le32(40) + "\xFE\xFF\x02\x00"s + le32(48000) +
                               le32(8 * 48000) + "\x08\x00\x20\x00\x16\x00\x20\x00"s + le32(3) +
                               "\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71"s + "data"s + le32(data);
    EXPECT_EQ(bytes->substr(0, 68), header);
    // A frame is two channels of 4-byte floats, 8 bytes, so the data size divided by 8 and by the
    // rate gives seconds.
    EXPECT_NEAR(data / 8.0 / 48000.0, 12.04, 0.03);
    // The samples as the engine played them: the sine at the note's level, no levelling.
    float first[2];
    // Frame 12 is a quarter of the 48-frame period of a 1000 Hz sine at 48000, so the sine is at
    // its peak of 1 and the expected value is 0.5 × 100 / 127, about 0.394. Copying the bytes
    // avoids reading floats through a pointer that may not be aligned for them.
    std::memcpy(first, bytes->data() + 68 + 8 * 12, 8);
    EXPECT_NEAR(first[0], 0.5 * 100.0 / 127.0 * std::sin(2 * M_PI * 1000.0 * 12 / 48000.0), 1e-4);
}

TEST(PartRender, ASecondRequestWhileOneRendersIsBusy) {
    Composer c("part-busy");
    // With engine builds held, the first render cannot finish, so the second request meets the
    // busy flag for certain and not by luck of timing.
    c.world.builds->hold = true;
    render_part_in_background(*c.app, c.ask(c.midi("a.mid", 0.5), c.dir.path() / "a.wav"));
    EXPECT_TRUE(c.app->part_render_busy->load());
    render_part_in_background(*c.app, c.ask(c.midi("b.mid", 0.5), c.dir.path() / "b.wav"));
    // The refusal is the first datagram to arrive, as the held render has nothing to answer yet.
    // It names the second request's file, and the first render goes on undisturbed once released.
    EXPECT_EQ(c.reply(), std::make_tuple(std::string("busy"), (c.dir.path() / "b.wav").string(),
                                         product() + " is rendering another part."));
    c.world.builds->hold = false;
    EXPECT_EQ(std::get<0>(c.reply()), "done");
    EXPECT_TRUE(fs::exists(c.dir.path() / "a.wav"));
    EXPECT_FALSE(fs::exists(c.dir.path() / "b.wav"));
}

TEST(PartRender, ABandLevelGoesThroughTheLiveLimiter) {
    Composer c("part-level");
    // Velocity 127 gives the note its full level of 0.5, which leaves the velocity out of the sums
    // below.
    auto ask = c.ask(c.midi("part.mid", 1.0, 0, 127), c.dir.path() / "loud.wav");
    ask.level = 12.0f;
    render_part_in_background(*c.app, ask);
    auto [status, path, message] = c.reply();
    EXPECT_EQ(status, "done");
    float deepest = -1.0f;
    // A result of 1 means the text matched up to the number and the number was read. The figure
    // itself is compared with a tolerance afterwards.
    ASSERT_EQ(std::sscanf(message.c_str(), "1 s, 1 layer, band level +12.0 dB, limited %f dB at most", &deepest), 1) << message;
    // 0.5 × 10^(18/20) is 12 dB over the ceiling of 0.891.
    EXPECT_NEAR(deepest, 20 * std::log10(0.5 * std::pow(10.0, 18.0 / 20.0) / 0.891), 0.5);

    // At -60 dB the note's 0.5 becomes 0.0005, far below the ceiling, so the limiter has nothing
    // to do and must report 0.0 dB.
    ask.level = -60.0f;
    ask.out = c.dir.path() / "quiet.wav";
    render_part_in_background(*c.app, ask);
    EXPECT_EQ(std::get<2>(c.reply()), "1 s, 1 layer, band level -60.0 dB, limited 0.0 dB at most");
}

TEST(PartRender, ABandWritesEveryPartAtTheCommonLength) {
    Composer c("part-band");
    // Channel 1 plays 2 s; channel 3 plays nothing.
    auto ask = c.ask(c.midi("band.mid", 2.0), c.dir.path() / "one.wav");
    // Each entry gives a level in dB, a channel and a file. Channels count from 1 here but from 0
    // in midi(), so its default channel 0 is the band's channel 1.
    ask.band = {{-3.0f, 1, c.dir.path() / "one.wav"}, {0.0f, 3, c.dir.path() / "three.wav"}};
    render_part_in_background(*c.app, ask);
    EXPECT_EQ(c.reply(), std::make_tuple(std::string("done"), (c.dir.path() / "one.wav").string(),
                                         std::string("2 s, 2 parts together (channel 1 at -3.0 dB to one.wav, channel 3 at "
                                                     "+0.0 dB to three.wav), limited 0.0 dB at most")));
    const auto one = korvane_core::audio::decode(c.dir.path() / "one.wav");
    const auto three = korvane_core::audio::decode(c.dir.path() / "three.wav");
    ASSERT_TRUE(one && three);
    // A silent channel still gets a file as long as the others, so the parts line up when placed
    // side by side.
    EXPECT_EQ(one->samples.size(), three->samples.size());
    EXPECT_TRUE(std::all_of(three->samples.begin(), three->samples.end(), [](float s) { return s == 0.0f; }));
    // The first part at its band level.
    EXPECT_NEAR(one->samples[2 * 12], std::pow(10.0, -3.0 / 20.0) * 0.5 * 100.0 / 127.0 * std::sin(2 * M_PI * 1000.0 * 12 / 48000.0),
                1e-4);
}

// The processor time this process has spent, in seconds.
double processor_seconds() {
    // This clock adds up all the threads of the process, so work on the render thread is counted,
    // while time spent waiting on a busy machine is not.
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A WAV file that cannot be written is answered before any work: no engine is built and almost
// no processor time is spent, where rendering the ten-minute part at 192 kHz would take seconds
// and a gigabyte. Nothing is left behind, not even the first file of a band whose second cannot
// be written.
TEST(PartRender, AFileThatCannotBeWrittenIsAnsweredBeforeAnyRendering) {
    Composer c("part-unwritable");
    const auto part = c.midi("long.mid", 600.0);
    const auto dir = c.dir.path();
    std::ofstream(dir / "plain") << "a file, not a folder";
    struct Case {
        std::string label;
        fs::path out;
        std::vector<korvane::osc::BandPart> band;
        // The path the message must name. For a band it is the file that failed, which need not be
        // the request's own `out`.
        fs::path refused;
        std::string why{};  // empty: any reason
    };
    std::vector<Case> cases = {
        {"a missing folder", dir / "missing" / "part.wav", {}, dir / "missing" / "part.wav"},
        {"a file as its folder", dir / "plain" / "part.wav", {}, dir / "plain" / "part.wav"},
        {"a band whose second folder is missing", dir / "one.wav",
         {{0.0f, 1, dir / "one.wav"}, {0.0f, 2, dir / "missing" / "two.wav"}}, dir / "missing" / "two.wav"},
    };
    // Root writes any folder whatever its mode.
    if (::geteuid() != 0) {
        fs::create_directory(dir / "locked");
        // Read and execute permission stay, because the walk at the end of the test must be able
        // to list this folder.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"a folder without write permission", dir / "locked" / "part.wav", {}, dir / "locked" / "part.wav"});
    } else {
        // What another user put in a shared sticky folder, with them reading their pipe: it takes
        // the part of no one, root's neither.
        constexpr uid_t STRANGER = 4000124;
        const fs::path shared = dir / "shared";
        fs::create_directories(dir / "mine");
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        EXPECT_EQ(::mkfifo((shared / "pipe.wav").c_str(), 0666), 0);
        fs::create_directory_symlink(dir / "mine", shared / "evil");
        // lchown changes the link itself. Plain chown would follow "evil" and give away the folder
        // "mine", leaving the link with its first owner.
        for (const char* name : {"pipe.wav", "evil"}) EXPECT_EQ(::lchown((shared / name).c_str(), STRANGER, STRANGER), 0);
        cases.push_back({"another user's pipe", shared / "pipe.wav", {}, shared / "pipe.wav",
                         "it is a pipe in a folder that others may write, and it belongs to another user"});
        cases.push_back({"a band part through another user's folder link", dir / "one.wav",
                         {{0.0f, 1, dir / "one.wav"}, {0.0f, 2, shared / "evil" / "two.wav"}}, shared / "evil" / "two.wav",
                         "a folder on its way is a link in a folder that others may write, and that link belongs to "
                         "another user"});
    }
    // With a reader present, the pipe cannot be refused merely because nobody reads it, so its
    // owner has to be the reason. The reader holds back from reading, so any byte written would
    // show in waiting(). Only the root branch creates this pipe.
    const korvane_test::PipeReader reader(dir / "shared" / "pipe.wav", /*hold=*/true);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        auto ask = c.ask(part, test.out);
        ask.band = test.band;
        // 600 s at this rate is 115.2 million frames, so a render started by mistake would show
        // plainly in the processor time.
        ask.rate = 192000.0;
        const int builds = c.world.builds->count.load();
        const double began = processor_seconds();
        render_part_in_background(*c.app, std::move(ask));
        const auto [status, path, message] = c.reply();
        const double spent = processor_seconds() - began;
        EXPECT_EQ(status, "error");
        // With an empty `why` the check stops after "could not be written: ", leaving the wording
        // of the reason open.
        EXPECT_TRUE(message.starts_with(test.refused.string() + " could not be written: " + test.why)) << message;
        EXPECT_EQ(reader.waiting(), 0u);
        EXPECT_EQ(c.world.builds->count.load(), builds) << "an engine was built for the render";
        EXPECT_LT(spent, 0.5) << "seconds of processor time";
        EXPECT_FALSE(c.app->part_render_busy->load());
    }
    // Any name outside the list fails, including "one.wav" from the band cases and any temporary
    // file. The walk does not follow links, but it enters "mine" directly, so a file written
    // through "evil" would be found there.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "long.mid" || name == "plain" || name == "locked" || name == "mine" || name == "shared" ||
                    name == "pipe.wav" || name == "evil")
            << "left behind: " << entry.path();
    }
}

// A part or WAV file named by one of the program's own descriptors (here a pipe's two ends, and
// its standard input) is refused: nothing is read from the pipe and nothing written into it.
TEST(PartRender, NamesOfTheProgramsOwnDescriptorsAreRefused) {
    Composer c("part-descriptors");
    int pipe_ends[2];
    // Non-blocking ends keep the test from hanging: the final read of an empty pipe returns -1 at
    // once instead of waiting for data.
    ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC), 0);
    const auto dir = c.dir.path();
    const auto link = [&](const std::string& name, const std::string& target) {
        fs::create_symlink(target, dir / name);
        return dir / name;
    };
    const auto part = c.midi("part.mid", 0.5);
    const auto out = dir / "out.wav";
    // The App runs in the test's own process, so "self" and these descriptor numbers mean the same
    // to both.
    const auto to_pipe = link("pipe.wav", "/proc/self/fd/" + std::to_string(pipe_ends[1]));
    const auto from_pipe = link("pipe.mid", "/dev/fd/" + std::to_string(pipe_ends[0]));
    const auto to_stdout = link("stdout.wav", "/dev/stdout");
    const auto from_stdin = link("stdin.qxevents", "/dev/stdin");
    const std::pair<fs::path, fs::path> cases[] = {{part, to_pipe}, {part, to_stdout}, {from_pipe, out}, {from_stdin, out}};
    for (const auto& [asked_part, asked_out] : cases) {
        // Each case pairs one plain path with one link to a descriptor. The refusal must name the
        // link, whichever side it is on.
        const auto named = asked_part == part ? asked_out : asked_part;
        SCOPED_TRACE(named);
        render_part_in_background(*c.app, c.ask(asked_part, asked_out));
        const auto [status, path, message] = c.reply();
        EXPECT_EQ(status, "error");
        EXPECT_EQ(message, named.string() + " leads to one of " + product() + "'s own descriptors, not to a file");
    }
    char byte = 0;
    // The write end is still open here, so an empty pipe gives -1. A 0 would mean end of file, and
    // a 1 would mean the render had written.
    EXPECT_EQ(::read(pipe_ends[0], &byte, 1), -1) << "the render wrote into the pipe";
    EXPECT_FALSE(fs::exists(out));
    // The same request with plain names is done.
    render_part_in_background(*c.app, c.ask(part, out));
    EXPECT_EQ(std::get<0>(c.reply()), "done");
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// Every case uses the same App, so a refusal that kept the busy flag would also spoil the cases
// after it.
TEST(PartRender, RefusalsAnswerOnceAndFreeTheFlag) {
    Composer c("part-refusals");
    const auto out = c.dir.path() / "out.wav";
    const auto fifo = c.dir.path() / "part.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(c.dir.path() / "part.QXEVENTS") << "0 /qx/note_on 60 100 1\nnot a line\n";
    korvane_test::MidiTrack far;
    // 200 ticks a second × 15000 s puts the note at 4:10:00, ten minutes past the limit of 4
    // hours.
    far.note_on(200 * 15000, 0, 60, 100).end();  // 4:10:00
    const auto far_bytes = korvane_test::midi_file(0, 100, {far});
    std::ofstream(c.dir.path() / "far.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(far_bytes.data()), static_cast<std::streamsize>(far_bytes.size()));

    const auto socket = c.dir.path() / "part.socket";
    ASSERT_TRUE(korvane_test::make_socket_file(socket));
    // Each refusal names the part it is about.
    const auto named = [](const fs::path& part, const std::string& why) { return part.string() + ": " + why; };
    const auto bad_midi = c.dir.path() / "bad.mid";
    std::ofstream(bad_midi) << "not a song";
    // The texts are beginnings only, as some messages go on with details. The one about the song's
    // length starts with the bare file name, not the whole path.
    const std::pair<fs::path, std::string> cases[] = {
        {bad_midi, named(bad_midi, "invalid MIDI file: ")},
        {fifo, named(fifo, "the part could not be read: it is not a regular file")},
        {socket, named(socket, "the part could not be read: it is not a regular file")},
        {c.dir.path() / "gone.mid",
         named(c.dir.path() / "gone.mid", "the part could not be read: No such file or directory (os error 2)")},
        {c.dir.path() / "part.QXEVENTS", named(c.dir.path() / "part.QXEVENTS", "line 2: not SECONDS ADDRESS ARG ...: ")},
        {c.dir.path() / "far.mid", "far.mid: the song lasts 4:10:00 (longer than 4 hours)"},
    };
    for (const auto& [part, text] : cases) {
        render_part_in_background(*c.app, c.ask(part, out));
        const auto [status, path, message] = c.reply();
        EXPECT_EQ(status, "error") << part;
        EXPECT_TRUE(message.starts_with(text)) << message;
        EXPECT_FALSE(c.app->part_render_busy->load());
    }

    // An exception from the engine build must end as an answer, with the flag freed, and not
    // escape from the render. It is switched off again below so that the next request can fail
    // only for its muted layer.
    c.thrown->store(true);
    render_part_in_background(*c.app, c.ask(c.midi("part.mid", 0.5), out));
    EXPECT_EQ(std::get<2>(c.reply()), "the part render failed");
    EXPECT_FALSE(c.app->part_render_busy->load());
    c.thrown->store(false);

    c.app->slot_mute[0] = true;
    // Cleared so that the check below can tell that a request refused for muting never put a
    // "Rendering" line in the status.
    c.app->status.clear();
    render_part_in_background(*c.app, c.ask(c.midi("part.mid", 0.5), out));
    EXPECT_EQ(c.reply(), std::make_tuple(std::string("error"), out.string(),
                                         "Nothing is heard in " + product() + ": every layer is muted."));
    EXPECT_EQ(c.app->status, "");
    EXPECT_FALSE(fs::exists(out));
}

// A part asked into a pipe: one nobody reads is refused at once and frees the flag for the next
// request; one whose reader keeps it full does not hold the App's end, which stops the job and
// still answers.
TEST(PartRender, APipeNeverHoldsTheProgram) {
    Composer c("part-pipes");
    const auto fifo = c.dir.path() / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    render_part_in_background(*c.app, c.ask(c.midi("part.mid", 0.5), fifo));
    EXPECT_EQ(c.reply(), std::make_tuple(std::string("error"), fifo.string(),
                                         fifo.string() + " could not be written: no program is reading the pipe (os error 32)"));
    EXPECT_FALSE(c.app->part_render_busy->load());

    {
        korvane_test::PipeReader reader(fifo);
        render_part_in_background(*c.app, c.ask(c.midi("part.mid", 0.5), fifo));
        EXPECT_EQ(std::get<0>(c.reply()), "done");
        // A pipe cannot be rewound, so the header must be complete and come first, before the
        // samples are written.
        EXPECT_EQ(reader.finish().substr(0, 4), "RIFF");
    }

    korvane_test::PipeReader holder(fifo, /*hold=*/true);
    render_part_in_background(*c.app, c.ask(c.midi("long.mid", 5.0), fifo));  // 1.9 MB: far beyond the pipe
    // The render has filled the pipe and waits on it.
    ASSERT_TRUE(korvane_test::eventually([&] { return holder.full(); })) << holder.waiting() << " bytes in the pipe";
    const auto began = std::chrono::steady_clock::now();
    // Destroying the App has to interrupt a render blocked on a full pipe. Were it to wait for the
    // write to finish, it would never return, as the holder does not read.
    c.app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    // The socket belongs to Composer and not to the App, so the answer sent during the shutdown
    // can still be read here.
    const auto [status, path, message] = c.reply();
    EXPECT_EQ(status, "error");
    EXPECT_EQ(message, product() + " closed before the part was written.");
    for (const auto& entry : fs::recursive_directory_iterator(c.dir.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << "a temporary is left: " << entry.path();
}

// However long the bad line a part file holds, or the WAV path a request names, the answer is
// one datagram: the line is quoted cut in the middle, and a path too long for the answer too.
TEST(PartRender, AnswersFitOneDatagram) {
    Composer c("part-long-quotes");
    const auto part = c.dir.path() / "long.qxevents";
    std::ofstream(part) << "0 /qx/note_on 60 100 1\n" << std::string(100'000, 'x') << "\n";
    const auto out = c.dir.path() / "out.wav";
    render_part_in_background(*c.app, c.ask(part, out));
    // Of the 100,000 characters the quote keeps the first 120 and the last 80, with the mark
    // between them.
    EXPECT_EQ(c.reply(), std::make_tuple(std::string("error"), out.string(),
                                         part.string() + ": line 2: not SECONDS ADDRESS ARG ...: " + std::string(120, 'x') +
                                             "[\u2026]" + std::string(80, 'x')));
    EXPECT_FALSE(fs::exists(out));

    // A path near the longest a request can carry (the request was one datagram too), which the
    // answer's sentence quotes again: the path sent back is cut as well.
    const std::string folder = c.dir.path().string() + "/" + std::string(65'400, 'o');
    const auto far = fs::path(folder) / "out.wav";
    // The last 80 characters of the path include the 8 of "/out.wav", so 72 letters remain before
    // it. The same cut must appear in the path field and at the start of the message.
    const std::string cut = folder.substr(0, 120) + "[\u2026]" + std::string(80 - 8, 'o') + "/out.wav";
    render_part_in_background(*c.app, c.ask(c.midi("part.mid", 0.5), far));
    const auto [status, path, message] = c.reply();
    EXPECT_EQ(status, "error");
    // Compared inside EXPECT_TRUE so that a failure prints the size and not a path of some 65,000
    // characters.
    EXPECT_TRUE(path == cut) << path.size() << " bytes";
    EXPECT_TRUE(message.starts_with(cut + " could not be written: ")) << message;
}

}  // namespace
