/*
 * Runs whole video jobs, from a small MIDI file to a saved MP4, with a test engine supplying the
 * sound. job_in gives a plain job that each test alters before moving it into make::make, together
 * with a Progress that other threads may read or cancel through. The tests follow a job through
 * its stages: checks on the input, folder and free space, then the sound, the pictures and the
 * final rename. They look at the error or the video, and at exactly which files remain in the
 * folder. The checks on the finished stream need ffprobe and are skipped without it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvane/video/make/job.hpp"
#include "korvane_base/read_file.hpp"
#include "support/midi_writer.hpp"
#include "support/run_command.hpp"
#include "support/temp_folder.hpp"
#include "support/test_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::video;
using korvane_test::MidiTrack;
using korvane_test::run_command;

// The local date in the form the job puts in its file names.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    return fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A note every quarter second for `seconds` (960 ticks a second at the default tempo), the
// track ending at `seconds`.
std::vector<std::uint8_t> song_file(double seconds) {
    MidiTrack t;
    std::uint32_t at = 0;
    const auto end = static_cast<std::uint32_t>(seconds * 960);
    // For 1.0 s, end is 960 and n takes 0, 240, 480 and 720, giving four notes on keys 48 to 51.
    // Each lasts 120 ticks, and the key wraps back to 48 after 24 notes.
    for (std::uint32_t n = 0; n + 240 <= end; n += 240) {
        // MIDI times are deltas from the previous event: the second note starts at 240 - 120 = 120
        // ticks after the first one's end.
        t.note_on(n - at, 0, static_cast<std::uint8_t>(48 + n / 240 % 24), 100).note_off(120, 0, static_cast<std::uint8_t>(48 + n / 240 % 24));
        at = n + 120;
    }
    // The last note ends at tick 840 of 960, so the end of track comes 120 ticks later and the
    // song keeps its full length.
    t.end(end - at);
    return korvane_test::midi_file(0, 480, {t});
}

// Wraps the test engine in the maker that a job calls when it is ready for the sound. on_build
// runs at that moment, which gives a test a hook in the middle of the job; whatever the hook
// captures by reference must outlive the job.
make::EngineMaker test_engine(std::function<void()> on_build = {}) {
    return [on_build](double rate) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
        if (on_build) on_build();
        korvane_test::TestEngine::Options o;
        o.rate = rate;
        return std::make_unique<korvane_test::TestEngine>(o);
    };
}

// The job the tests start from: no end card, software encoding and two threads, so that a test
// names only what it changes.
make::Job job_in(const fs::path& midi, const fs::path& folder) {
    make::Job job;
    job.midi = midi;
    job.folder = folder;
    job.engine = test_engine();
    job.look.title = "Blue Harbour";
    job.look.tag = "Made with Korvane";
    job.look.end_card = false;
    job.hardware = false;
    job.threads = 2;
    // No value means the free space is unknown. That doesn't stop a job, so tests that aren't
    // about space don't depend on the machine's drive.
    job.free_space_of = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    return job;
}

// Hidden files are listed too, so a leftover temporary shows up. A missing folder gives an empty
// set, because the error goes into ec and the loop has nothing to walk.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
}

TEST(VideoJob, SpaceNeeded) {
    // Both figures fit 2,457,600 bytes a second plus 50,000,000. For 62 s that is 152,371,200 +
    // 50,000,000 = 202,371,200. The lengths are the 60 s song plus 3.5 s with the end card or 2 s
    // without.
    EXPECT_EQ(make::space_needed(63.5), 206'057'600u);  // 60 s with the end card
    EXPECT_EQ(make::space_needed(62.0), 202'371'200u);  // without
}

// Every refusal that comes before the sound, in the job's order, with what it leaves on disk.
TEST(VideoJob, RefusalsBeforeTheSound) {
    const korvane_test::TempFolder tmp("video-job-refusals");
    const fs::path& dir = tmp.path();
    write(dir / "song.mid", song_file(1.0));
    write(dir / "long.mid", song_file(60.0));
    MidiTrack controllers;
    // Pedal events only: the file parses, but holds no note to draw.
    controllers.controller(0, 0, 64, 127).controller(480, 0, 64, 0).end();
    write(dir / "controllers.mid", korvane_test::midi_file(0, 480, {controllers}));
    MidiTrack smpte;
    smpte.note_on(0, 0, 60, 100).note_off(40, 0, 60).end();
    // The notes are in order here; only the division, 25 frames a second with 40 ticks each, makes
    // the file unsuitable.
    write(dir / "smpte.mid", korvane_test::midi_file(0, korvane_test::smpte_division(25, 40), {smpte}));
    write(dir / "a-file", std::string("x"));

    // Stands in for the drive with a fixed amount of free space, whatever folder is asked about.
    const auto free_bytes = [](std::uint64_t n) {
        return [n](const fs::path&) { return std::optional<std::uint64_t>(n); };
    };
    struct Case {
        const char* name;
        const char* midi;
        std::function<void(make::Job&)> change;
        std::string error;
        // Whether the refusal comes after the videos folder was made: false for bad input, a
        // missing encoder or a folder that can't be made, true from the free space check on.
        bool folder_made;
    };
    const Case cases[] = {
        {"missing file", "none.mid", {},
         "The MIDI file " + (dir / "none.mid").string() + " couldn't be read (No such file or directory (os error 2)).", false},
        {"SMPTE time", "smpte.mid", {},
         (dir / "smpte.mid").string() + ": This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read.",
         false},
        {"no notes", "controllers.mid", {},
         (dir / "controllers.mid").string() + ": This MIDI file has no notes, so there's nothing to make a video of.", false},
        {"no encoder", "song.mid", [](make::Job& j) { j.no_encoder = true; },
         "This system's video library has no H.264 encoder, which a video needs: install Debian's libavcodec59 (it "
         "brings x264), then try again.",
         false},
        {"empty folder", "song.mid", [](make::Job& j) { j.folder.clear(); },
         "The videos folder  couldn't be made (Invalid argument (os error 22)).", false},
        {"folder under a file", "song.mid", [&](make::Job& j) { j.folder = dir / "a-file" / "videos"; },
         fmt::format("The videos folder {}/a-file/videos couldn't be made (Not a directory (os error 20)).", dir.string()),
         false},
        {"60 s with the end card", "long.mid",
         [&](make::Job& j) {
             // The end card lifts the need to 206,057,600 bytes, which the message rounds to 206
             // MB, counting a million bytes to the MB.
             j.look.end_card = true;
             j.free_space_of = free_bytes(150'000'000);
         },
         "There isn't enough free space on the drive for this video: it needs about 206 MB, and 150 MB is free.", true},
        {"60 s without, a byte short", "long.mid", [&](make::Job& j) { j.free_space_of = free_bytes(202'371'199); },
         "There isn't enough free space on the drive for this video: it needs about 202 MB, and 202 MB is free.", true},
        {"60 s without, just enough: on to the sound", "long.mid",
         [&](make::Job& j) {
             // Exactly the bytes needed is enough. The case before has one byte less and is
             // refused, though both figures in its message round to 202 MB. Here the engine maker
             // fails instead, and its own text coming back as the job's error shows that the job
             // got past the space check.
             j.free_space_of = free_bytes(202'371'200);
             j.engine = [](double) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
                 return std::unexpected(std::string("no engine today"));
             };
         },
         "no engine today", true},
    };
    for (const auto& c : cases) {
        const fs::path videos = dir / "videos";
        // Starts each case without the folder, so that folder_made speaks for this case alone.
        fs::remove_all(videos);
        make::Job job = job_in(dir / c.midi, videos);
        // Calling an empty std::function throws, and the cases that change nothing leave theirs
        // empty.
        if (c.change) c.change(job);
        make::Progress progress;
        const auto made = make::make(std::move(job), progress);
        ASSERT_FALSE(made.has_value()) << c.name;
        EXPECT_EQ(made.error(), c.error) << c.name;
        EXPECT_EQ(fs::exists(videos), c.folder_made) << c.name;
        if (c.folder_made) {
            EXPECT_TRUE(names_in(videos).empty()) << c.name << ": no temporary stays";
        }
    }
}

// Samples the job's progress from another thread, as a window would.
class Watcher {
public:
    // look runs on the sampling thread, so whatever it shares with the test has to be atomic. Both
    // progress and the things look captures must outlive the Watcher.
    Watcher(make::Progress& progress, std::function<void(std::uint32_t)> look)
        : thread_([this, &progress, look = std::move(look)] {
              while (!stop_.load()) {
                  // Samples are roughly 200 microseconds apart, or more on a busy machine, so a
                  // short-lived value can be missed.
                  look(progress.permille.load());
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    // Setting the flag before the join is what lets the loop end. Once the destructor returns,
    // look is no longer called and its results are final.
    ~Watcher() {
        stop_ = true;
        thread_.join();
    }

private:
    // Declared before the thread on purpose of order: members are initialised as declared, and the
    // thread reads this flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(VideoJob, CancelsLeaveNothingBehind) {
    const korvane_test::TempFolder tmp("video-job-cancel");
    write(tmp.path() / "song.mid", song_file(1.0));
    const fs::path videos = tmp.path() / "videos";

    make::Progress during_sound;
    make::Job job = job_in(tmp.path() / "song.mid", videos);
    // The cancel arrives while the engine is being built, after the checks and before any sound
    // exists.
    job.engine = test_engine([&] { during_sound.cancel = true; });
    EXPECT_EQ(make::make(std::move(job), during_sound).error(), make::CANCELLED);
    EXPECT_TRUE(names_in(videos).empty());

    make::Progress during_pictures;
    // The pictures' share of the progress starts at 250, so a value above 300 means that encoding
    // is under way: with 90 pictures, 7 / 90 * 750 + 250 is about 308. The watcher is declared
    // after the progress it reads, so it is joined before that progress goes.
    Watcher w(during_pictures, [&](std::uint32_t permille) {
        if (permille > 300) during_pictures.cancel = true;
    });
    make::Job second = job_in(tmp.path() / "song.mid", videos);
    second.hardware = true;  // a cancel is never retried
    EXPECT_EQ(make::make(std::move(second), during_pictures).error(), make::CANCELLED);
    // 1000 stands for a saved file, which a cancelled job must never report.
    EXPECT_LT(during_pictures.permille.load(), 1000u);
    EXPECT_TRUE(names_in(videos).empty());
}

// Names taken by others stay theirs: a kept video, and a file made at the chosen name while this
// job was encoding; another running job's temporary takes no name and stays. A hardware failure is retried on the software encoder, whose
// progress starts again from 250; 1000 comes only with the saved file.
TEST(VideoJob, SavesUnderAFreeNameAfterTheSoftwareRetry) {
    // The fall back to 250 is seen by sampling, as a window sees it. The failed first attempt
    // encodes its 40 pictures in a few tens of milliseconds, which a busy machine can let pass
    // without the sampling thread running once; the job is then made again, a few times at most.
    // A retry that does not start again from 250 is never seen to fall, however often it runs.
    for (int attempt = 0;; ++attempt) {
        // A new folder for each attempt, because the videos of an earlier one would shift the
        // numbers expected below.
        const korvane_test::TempFolder tmp("video-job-names");
        write(tmp.path() / "song.mid", song_file(1.0));
        const fs::path videos = tmp.path() / "videos";
        fs::create_directories(videos);
        const std::string base = "Blue_Harbour_" + today();
        write(videos / (base + ".mp4"), std::string("kept"));
        // The parent process is alive and isn't this one, so its pid marks the temporary as
        // belonging to another running job.
        const std::string another = "." + base + "_2.mp4." + std::to_string(::getppid()) + ".0.part";
        write(videos / another, std::string("another job's"));
        write(videos / "Old_2020-01-01.mp4.part", std::string("killed long ago"));
        // Ten minutes is well beyond the two a dated temporary is allowed, so the job's own sweep
        // should remove this one; it is absent from the final list below.
        const auto ten_minutes_ago = std::time(nullptr) - 600;
        const struct timespec times[2] = {{ten_minutes_ago, 0}, {ten_minutes_ago, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (videos / "Old_2020-01-01.mp4.part").c_str(), times, 0), 0);

        make::Job job = job_in(tmp.path() / "song.mid", videos);
        job.hardware = true;
        // Makes the first attempt fail after 40 of its 90 pictures. Progress has then reached
        // about 40 / 90 * 750 + 250 = 583, which leaves a clear drop to 250 for the watcher to
        // see.
        job.test_stop = 40;
        job.engine = test_engine([&] {
            // The job has chosen its name and holds its temporary: someone takes the name now.
            const std::string own = "." + base + "_2.mp4." + std::to_string(::getpid()) + ".";
            // Exactly one, since only the first of the two reserved temporaries is on disk at this
            // point.
            EXPECT_EQ(std::ranges::count_if(names_in(videos), [&](const std::string& n) { return n.starts_with(own); }), 1);
            // Takes the very name the job has reserved. The job can't replace it at the end and
            // has to move on to _3.
            write(videos / (base + "_2.mp4"), std::string("mine"));
        });
        make::Progress progress;
        std::atomic<std::uint32_t> highest{0};
        std::atomic<bool> fell{false}, early_thousand{false};
        const fs::path expected = videos / (base + "_3.mp4");
        // Declared outside the block so that the result outlives the watcher. The block's end
        // joins the sampling thread, and the flags are read only after that.
        std::optional<std::expected<make::Made, std::string>> made;
        {
            Watcher w(progress, [&](std::uint32_t permille) {
                // Compared before highest is raised; a sample below an earlier one is the restart.
                if (permille < highest.load()) fell = true;
                highest = std::max(highest.load(), permille);
                // 1000 seen while the video isn't yet under its final name would mean it was
                // reported too early.
                if (permille == 1000 && !fs::exists(expected)) early_thousand = true;
            });
            made = make::make(std::move(job), progress);
        }
        ASSERT_TRUE(made->has_value()) << made->error();
        // Attempts 0 to 3 may start over. The fifth goes on whatever was seen, and the check on
        // fell below then fails if no drop was ever sampled.
        if (!fell.load() && attempt < 4) continue;
        const make::Made& m = **made;
        EXPECT_EQ(m.path, expected);
        EXPECT_TRUE(m.fallback);
        // One second of song plus the two that follow it without an end card.
        EXPECT_DOUBLE_EQ(m.seconds, 3.0);
        EXPECT_GT(m.took, 0.0);
        EXPECT_NE(m.levelled.find("LUFS"), std::string::npos) << m.levelled;
        EXPECT_EQ(progress.permille.load(), 1000u);
        EXPECT_TRUE(fell.load()) << "the retry starts again from 250";
        EXPECT_FALSE(early_thousand.load());
        // The whole folder is compared: the old temporary has been swept, the job's own are gone,
        // and the files of others are still there.
        EXPECT_EQ(names_in(videos), (std::set<std::string>{base + ".mp4", another, base + "_2.mp4", base + "_3.mp4"}));
        EXPECT_EQ(korvane_base::read_file(videos / another).value_or(""), "another job's");
        EXPECT_EQ(korvane_base::read_file(videos / (base + "_2.mp4")).value_or(""), "mine");
        break;
    }
}

// Asks ffprobe for fields of one stream and returns them by name. nw=1 leaves out the section
// lines, so the output is plain key=value; -count_frames decodes the stream, which nb_read_frames
// needs.
std::map<std::string, std::string> probe(const fs::path& file, const char* stream, const char* entries) {
    std::map<std::string, std::string> out;
    std::istringstream lines(run_command(std::string("ffprobe -v error -select_streams ") + stream +
                                         " -count_frames -show_entries stream=" + entries + " -of default=nw=1 '" +
                                         file.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        // Split at the first equals sign, so a value may hold another; lines without one are
        // passed over.
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The shell returns 0 only if it finds ffprobe and ffprobe runs without error.
bool have_ffprobe() { return std::system("ffprobe -version > /dev/null 2>&1") == 0; }

// One second of song: with the end card that is 135 pictures, enough for three key frames 60
// apart, and every other property of the stream shows as well in it as in a longer one.
constexpr double SONG = 1.0;

TEST(VideoJob, FfprobeReadsAMadeVideoAsSpecified) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed";
    const korvane_test::TempFolder tmp("video-job-probe");
    write(tmp.path() / "song.mid", song_file(SONG));
    make::Job job = job_in(tmp.path() / "song.mid", tmp.path() / "videos");
    job.look.end_card = true;
    make::Progress progress;
    const auto made = make::make(std::move(job), progress);
    ASSERT_TRUE(made.has_value()) << made.error();
    const fs::path file = made->path;
    const double length = SONG + 3.5;
    EXPECT_DOUBLE_EQ(made->seconds, length);
    // 4.5 s at 30 pictures a second is 135; rounding keeps a floating-point hair from losing one.
    const auto frames = static_cast<std::size_t>(std::llround(length * 30));

    const auto v = probe(file, "v:0",
                         "codec_name,profile,width,height,pix_fmt,color_range,color_space,color_primaries,color_transfer,"
                         "r_frame_rate,nb_read_frames,has_b_frames,duration");
    const std::map<std::string, std::string> expected_v = {
        {"codec_name", "h264"},   {"profile", "High"},          {"width", "1080"},
        {"height", "1920"},       {"pix_fmt", "yuv420p"},       {"color_range", "tv"},
        {"color_space", "bt709"}, {"color_primaries", "bt709"}, {"color_transfer", "bt709"},
        {"r_frame_rate", "30/1"}, {"nb_read_frames", std::to_string(frames)}, {"has_b_frames", "0"},
        {"duration", fmt::format("{:.6f}", length)},
    };
    // Comparing whole maps also catches a field that is missing or reported in addition.
    EXPECT_EQ(v, expected_v);
    const auto a = probe(file, "a:0", "codec_name,profile,sample_rate,channels,duration");
    EXPECT_EQ(a.at("codec_name"), "aac");
    EXPECT_EQ(a.at("profile"), "LC");
    EXPECT_EQ(a.at("sample_rate"), "48000");
    EXPECT_EQ(a.at("channels"), "2");
    // 4.5 s is 216,000 samples; with 1024 more the track has 217,024, or about 4.521333 s.
    EXPECT_NEAR(std::stod(a.at("duration")), (length * 48000 + 1024) / 48000.0, 1e-6) << "the priming samples lead in";

    // Key frames exactly every 60 pictures; no B frames (pictures in presentation order).
    std::istringstream lines(run_command("ffprobe -v error -select_streams v:0 -show_entries packet=flags,pts -of csv=p=0 '" +
                                         file.string() + "'"));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        // Packets are listed in file order, starting with their timestamp. Each must equal its
        // position, which reordered pictures would break.
        EXPECT_EQ(line.rfind(std::to_string(n) + ",", 0), 0u) << line;
        // For 135 pictures the key frames are 0, 60 and 120, and no other may carry the K flag.
        EXPECT_EQ(line.find('K') != std::string::npos, n % 60 == 0) << line;
    }
    EXPECT_EQ(n, frames);

    // The index first, no edit list, and a clean decode.
    const std::string trace = run_command("ffprobe -v trace '" + file.string() + "' 2>&1");
    // The trace names the boxes as the reader meets them, so the earlier position in the text is
    // the earlier box in the file. With the index in front, a player can start before it has the
    // whole file.
    const auto moov = trace.find("type:'moov'"), mdat = trace.find("type:'mdat'");
    ASSERT_NE(moov, std::string::npos);
    ASSERT_NE(mdat, std::string::npos);
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(trace.find("type:'edts'"), std::string::npos);
    // Decodes everything and throws the result away. Only errors are printed, so empty output
    // means there were none.
    EXPECT_EQ(run_command("ffmpeg -v error -i '" + file.string() + "' -f null - 2>&1"), "");
    EXPECT_EQ(names_in(tmp.path() / "videos"), std::set<std::string>{file.filename().string()});
}

TEST(VideoJob, TheSameJobTwiceGivesTheSameBytesAndLandscapeStandsWide) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed";
    const korvane_test::TempFolder tmp("video-job-twice");
    write(tmp.path() / "song.mid", song_file(0.5));
    std::string bytes[2];
    fs::path files[2];
    for (int i = 0; i < 2; ++i) {
        // Both runs use the same folder, where the first video is kept, so the second has to take
        // the number 2.
        make::Job job = job_in(tmp.path() / "song.mid", tmp.path() / "videos");
        job.look.landscape = true;
        make::Progress progress;
        const auto made = make::make(std::move(job), progress);
        ASSERT_TRUE(made.has_value()) << made.error();
        files[i] = made->path;
        bytes[i] = korvane_base::read_file(made->path).value_or("");
    }
    EXPECT_EQ(files[1].filename().string(), "Blue_Harbour_" + today() + "_2.mp4");
    // A file that can't be read comes back as an empty string, and two of those would compare
    // equal.
    EXPECT_FALSE(bytes[0].empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole videos.
    EXPECT_TRUE(bytes[0] == bytes[1]);
    const auto v = probe(files[0], "v:0", "width,height");
    EXPECT_EQ(v.at("width"), "1920");
    EXPECT_EQ(v.at("height"), "1080");
}

}  // namespace
