#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_base/shared_links.hpp"
#include "korvane_base/temporaries.hpp"
#include "support/pipe_reader.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using korvane_base::AtomicFile;

namespace {

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

class AtomicFileTest : public ::testing::Test {
protected:
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    korvane_test::TempFolder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path& dir_ = folder_.path();
};

TEST_F(AtomicFileTest, ReplacesWholeKeepsPermissionsAndLeavesNothingBeside) {
    const auto target = dir_ / "take.wav";
    std::ofstream(target) << "old content";
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(korvane_base::write_atomically(target, bytes_of("new")));
    EXPECT_EQ(korvane_base::read_file(target).value(), "new");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1u);

    // A new file takes the mode asked for, less the umask.
    const auto fresh = dir_ / "cache.bin";
    ASSERT_TRUE(korvane_base::write_atomically(fresh, bytes_of(""), 0600));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(AtomicFileTest, UncommittedOrFailedWritesLeaveTheOldFile) {
    const auto target = dir_ / "take.flac";
    std::ofstream(target) << "old";
    {
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(bytes_of("half")));
        EXPECT_EQ(entries(), 2u);  // the temporary beside it
    }
    EXPECT_EQ(korvane_base::read_file(target).value(), "old");
    EXPECT_EQ(entries(), 1u);

    // The target turns into a non-empty folder after the temporary was written: the rename fails,
    // the folder stays as it was and no temporary is left.
    const auto other = dir_ / "other";
    auto file = AtomicFile::create(other);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("content")));
    fs::create_directory(other);
    std::ofstream(other / "inside") << "x";
    const auto done = file->commit();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error() == EISDIR || done.error() == ENOTEMPTY) << done.error();
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_EQ(korvane_base::read_file(other / "inside").value(), "x");
    EXPECT_EQ(entries(), 2u);  // take.flac and the folder
}

TEST_F(AtomicFileTest, ChecksWhatTheTargetIs) {
    EXPECT_EQ(AtomicFile::create(dir_).error(), EISDIR);
    EXPECT_EQ(AtomicFile::create(dir_ / "missing" / "x").error(), ENOENT);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    // A link stays a link; the file it names gets the content.
    const auto real = dir_ / "real.wav", link = dir_ / "link.wav";
    std::ofstream(real) << "old";
    fs::create_symlink("real.wav", link);
    ASSERT_TRUE(korvane_base::write_atomically(link, bytes_of("through the link")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(korvane_base::read_file(real).value(), "through the link");
    // A dangling link makes the file where it points.
    fs::create_symlink("made.wav", dir_ / "dangling.wav");
    ASSERT_TRUE(korvane_base::write_atomically(dir_ / "dangling.wav", bytes_of("made")));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.wav"));
    EXPECT_EQ(korvane_base::read_file(dir_ / "made.wav").value(), "made");

    // /dev/null stays a device.
    ASSERT_TRUE(korvane_base::write_atomically("/dev/null", bytes_of("gone")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(AtomicFileTest, AFifoIsWrittenInPlace) {
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    korvane_test::PipeReader reader(fifo);
    ASSERT_TRUE(reader.open());
    ASSERT_TRUE(korvane_base::write_atomically(fifo, bytes_of("to the reader")));
    EXPECT_EQ(reader.finish(), "to the reader");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(entries(), 1u);
}

// Nothing written in place waits without end: a pipe nobody reads is refused at once, one whose
// reader lets it fill gives up once told to, and a pipe reached through /proc's link (as
// /dev/stdout leads to it, by a text that is no path) is written where it is.
TEST_F(AtomicFileTest, PipesNeverHoldTheWriter) {
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto began = std::chrono::steady_clock::now();
    const auto unread = AtomicFile::create(fifo);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), EPIPE);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(entries(), 1u) << "nothing is left beside the pipe";

    {
        korvane_test::PipeReader holder(fifo, /*hold=*/true);
        ASSERT_TRUE(holder.open());
        std::atomic<bool> stop{false};
        auto file = AtomicFile::create(fifo, 0666, &stop);
        ASSERT_TRUE(file);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.store(true);
        });
        const std::string more(1 << 20, 'x');  // far more than a pipe holds
        const auto written = file->write(bytes_of(more));
        stopper.join();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), ECANCELED);
    }

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const fs::path through_proc = "/proc/self/fd/" + std::to_string(ends[1]);
    ASSERT_TRUE(korvane_base::write_atomically(through_proc, bytes_of("piped")));
    ::close(ends[1]);
    char got[16] = {};
    EXPECT_EQ(::read(ends[0], got, sizeof got), 5);
    EXPECT_EQ(std::string(got), "piped");
    ::close(ends[0]);
    // The pipe's last reader gone: such a pipe opens even so, and its first write tells (with
    // SIGPIPE ignored, as the programs ignore it).
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    auto gone = AtomicFile::create("/proc/self/fd/" + std::to_string(ends[1]));
    ASSERT_TRUE(gone);
    const auto refused = gone->write(bytes_of("lost"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EPIPE);
    ::close(ends[1]);
    std::signal(SIGPIPE, previous);
}

// A name of one of our own descriptors is written through that descriptor, as the shell opened
// it: a file opened to append keeps what it held, by any of the names and through a link to one,
// and nothing is made beside it. A descriptor that is not open, or open only for reading, is
// refused rather than written through the file it has open.
TEST_F(AtomicFileTest, AnOwnDescriptorIsWrittenThroughItself) {
    const auto target = dir_ / "log";
    std::ofstream(target) << "old;";
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string n = std::to_string(fd);
    fs::create_symlink("/dev/fd/" + n, dir_ / "link");
    // Every thread of the process shows the one descriptor table, also under another thread's number.
    std::promise<pid_t> tid;
    std::promise<void> done;
    std::thread other([&] {
        tid.set_value(::gettid());
        done.get_future().wait();
    });
    const std::string thread = std::to_string(tid.get_future().get());
    std::string expected = "old;";
    for (const fs::path& name : {fs::path("/dev/fd/" + n), fs::path("/proc/self/fd/" + n), dir_ / "link",
                                 fs::path("/proc/self/task/" + thread + "/fd/" + n), fs::path("/proc/" + thread + "/fd/" + n)}) {
        auto file = AtomicFile::create(name);
        ASSERT_TRUE(file) << name << ": " << file.error();
        EXPECT_TRUE(file->in_place());
        ASSERT_TRUE(file->write(bytes_of(name.filename().string() + ";")));
        ASSERT_TRUE(file->commit());
        expected += name.filename().string() + ";";
        EXPECT_EQ(korvane_base::read_file(target).value(), expected) << name;
    }
    done.set_value();
    other.join();
    EXPECT_EQ(entries(), 2u) << "the file and the link, nothing beside them";
    ::close(fd);

    const int reading = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    for (const int closed_or_read_only : {fd, reading}) {
        const auto refused = AtomicFile::create("/dev/fd/" + std::to_string(closed_or_read_only));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), EBADF);
    }
    ::close(reading);
    EXPECT_EQ(korvane_base::read_file(target).value(), expected);
}

// Uids no account on a test machine has, for files of "other users".
constexpr uid_t FOLDER_OWNER = 4000123, STRANGER = 4000124;
constexpr gid_t BAND = 4000125;

// Another user's link in a sticky folder that others may write is not followed, whoever the
// kernel's guard would let through: the file it leads to stays byte for byte and nothing is made
// on the way. The user's own links there, the folder owner's, and any link in a folder where
// others cannot plant one, are followed.
TEST_F(AtomicFileTest, ALinkInASharedFolderIsFollowedOnlyWhenTheUserOrTheFolderOwnsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving links and folders other owners needs root";
    const fs::path mine = dir_ / "mine", diary = mine / "diary.txt";
    fs::create_directory(mine);
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t link_owner;
        int refused;  // 0: followed
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"a stranger's, in a sticky folder everyone may write", 01777, STRANGER, korvane_base::LINK_OF_ANOTHER_USER},
        {"a stranger's, in a sticky folder the group may write", 01770, STRANGER, korvane_base::LINK_OF_ANOTHER_USER},
        {"the user's own", 01777, me, 0},
        {"the folder owner's", 01777, FOLDER_OWNER, 0},
        {"a stranger's, in a folder without the sticky bit", 0777, STRANGER, 0},
        {"a stranger's, in a sticky folder only its owner may write", 01755, STRANGER, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shared = dir_ / ("shared" + std::to_string(n++)), link = shared / "mix.wav";
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), FOLDER_OWNER, FOLDER_OWNER), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
        std::ofstream(diary, std::ios::trunc) << "dear diary";
        fs::create_symlink(diary, link);
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);

        const auto written = korvane_base::write_atomically(link, bytes_of("RIFF"));
        if (c.refused != 0) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), c.refused);
            EXPECT_EQ(korvane_base::read_file(diary).value(), "dear diary");
        } else {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(korvane_base::read_file(diary).value(), "RIFF");
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(std::distance(fs::directory_iterator(mine), {}), 1) << "nothing beside the diary";
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1) << "nothing beside the link";
    }

    // The user's own link that leads on to a stranger's, and a stranger's that dangles.
    const fs::path shared = dir_ / "shared", planted = shared / "planted";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_symlink(diary, planted);
    ASSERT_EQ(::lchown(planted.c_str(), STRANGER, STRANGER), 0);
    fs::create_symlink(planted, mine / "out.wav");
    std::ofstream(diary, std::ios::trunc) << "dear diary";
    const auto onward = AtomicFile::create(mine / "out.wav");
    ASSERT_FALSE(onward);
    EXPECT_EQ(onward.error(), korvane_base::LEADS_TO_LINK_OF_ANOTHER_USER);
    EXPECT_EQ(korvane_base::read_file(diary).value(), "dear diary");
    fs::create_symlink(mine / "new.wav", shared / "dangling");
    ASSERT_EQ(::lchown((shared / "dangling").c_str(), STRANGER, STRANGER), 0);
    EXPECT_EQ(AtomicFile::create(shared / "dangling").error(), korvane_base::LINK_OF_ANOTHER_USER);
    EXPECT_FALSE(fs::exists(mine / "new.wav"));
}

// A replaced file keeps its owner, group and bits as far as its writer may give them back: root
// all of them, so the owner of a private file can still read it; a bandmate in a group's shared
// folder the group and the bits, so the others in the band can still write it. The set-user and
// set-group bits stay only with the owner and group they were given for.
TEST_F(AtomicFileTest, AReplacedFileKeepsItsOwnerGroupAndBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other owners, and a writer of another user, need root";
    struct Case {
        const char* what;
        bool writer_is_root;  // else a member of BAND, writing in BAND's shared folder
        uid_t owner;
        gid_t group;
        mode_t bits;
        uid_t kept_owner;  // STRANGER + 1 stands for the writer
        mode_t kept_bits;
    };
    constexpr uid_t WRITER = STRANGER + 1;
    const Case cases[] = {
        {"root replacing a user's private file", true, STRANGER, STRANGER, 0640, STRANGER, 0640},
        {"root replacing a set-user program", true, STRANGER, BAND, 06755, STRANGER, 06755},
        {"a bandmate's group-shared file", false, STRANGER, BAND, 0664, WRITER, 0664},
        {"a bandmate's set-user file", false, STRANGER, BAND, 06775, WRITER, 02775},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir_ / ("folder" + std::to_string(n++)), target = folder / "mix.wav";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, BAND), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
        std::ofstream(target) << "the band's mix";
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.bits), 0);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!c.writer_is_root) {
                const gid_t groups[] = {BAND};
                if (::setgroups(1, groups) != 0 || ::setresgid(WRITER, WRITER, WRITER) != 0 ||
                    ::setresuid(WRITER, WRITER, WRITER) != 0)
                    ::_exit(2);
            }
            ::_exit(korvane_base::write_atomically(target, bytes_of("the new mix")) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(korvane_base::read_file(target).value(), "the new mix");
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.kept_owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.kept_bits);
    }
}

// A writer killed mid-write leaves its hidden temporary; the next write into the same folder
// clears the temporaries of every writer there that no longer runs, whatever file they were for.
TEST_F(AtomicFileTest, AKilledWritersTemporaryGoesWithTheNextWriteIntoItsFolder) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = AtomicFile::create(dir_ / "2026-12-15_115722_0_notes.flac");
        if (file && file->write(bytes_of("half a take"))) ::_exit(0);  // ends as if killed: nothing runs after
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string dead = std::to_string(child);
    std::string left;  // its count follows the writes this process made before the fork
    for (const auto& e : fs::directory_iterator(dir_)) left = e.path().filename().string();
    ASSERT_TRUE(left.starts_with(".2026-12-15_115722_0_notes.flac." + dead + ".") && left.ends_with(".part")) << left;

    // pid 1 runs, but it started long after a file dated 2001 was written: its pid came round
    // again (or the machine restarted) since that file's writer was killed.
    const std::string reused = ".song.flac.1.4.part";
    // Kept: a live writer's temporary (ours, and our parent's, written just now), names that
    // only look alike, and a folder.
    const std::string kept[] = {".take.wav." + std::to_string(::getpid()) + ".99.part",
                                ".take.wav." + std::to_string(::getppid()) + ".3.part",
                                "take.wav." + dead + ".0.part",
                                ".take.wav.x." + dead + ".part",
                                "." + dead + ".0.part",
                                ".take.wav." + dead + ".0.part2"};
    for (const auto& name : kept) std::ofstream(dir_ / name) << "x";
    std::ofstream(dir_ / reused) << "x";
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / reused).c_str(), long_ago, 0), 0);
    const std::string dead_folder = ".video.mp4." + dead + ".1.part";
    fs::create_directory(dir_ / dead_folder);

    ASSERT_TRUE(korvane_base::write_atomically(dir_ / "settings.json", bytes_of("new")));
    EXPECT_EQ(korvane_base::read_file(dir_ / "settings.json").value(), "new");
    EXPECT_FALSE(fs::exists(dir_ / left));
    EXPECT_FALSE(fs::exists(dir_ / reused));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir_ / dead_folder));
}

// Temporaries are hidden, carry their suffix once, and fit a file name however long the target's.
TEST(TemporaryName, IsHiddenAndNamesItsWriter) {
    const std::string pid = std::to_string(::getpid());
    const std::string name = korvane_base::temporary_name("take.flac");
    EXPECT_TRUE(name.starts_with(".take.flac." + pid + ".")) << name;
    EXPECT_TRUE(name.ends_with(".part")) << name;
    EXPECT_EQ(name.find(".part"), name.size() - 5) << name;
    EXPECT_EQ(korvane_base::temporary_owner(name), ::getpid());
    EXPECT_NE(korvane_base::temporary_name("take.flac"), name);

    // 100 two-byte letters: cut whole, never inside a letter.
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "\xc3\xa9";
    const std::string cut = korvane_base::temporary_name(long_name);
    EXPECT_LE(cut.size(), 255u);
    const std::size_t kept = cut.find("." + pid + ".") - 1;
    EXPECT_EQ(kept % 2, 0u) << cut;
    EXPECT_EQ(cut.substr(1, kept), long_name.substr(0, kept));
    EXPECT_EQ(korvane_base::temporary_owner(cut), ::getpid());

    struct Case {
        const char* name;
        std::optional<pid_t> owner;
    };
    const Case cases[] = {
        {".a.12.0.part", 12},        {".a.b.c.7.12.part", 7}, {"a.12.0.part", std::nullopt},
        {".a.12.0.part2", std::nullopt}, {"..12.0.part", std::nullopt}, {".a.12..part", std::nullopt},
        {".a.-12.0.part", std::nullopt}, {".a.0.0.part", std::nullopt},  {".a.99999999999.0.part", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane_base::temporary_owner(c.name), c.owner) << c.name;
}

// A file that takes the first free name: a taken name keeps the temporary for the next one, and
// once placed nothing is left beside it.
TEST_F(AtomicFileTest, ANewFileTakesAFreeNameAndNeverReplaces) {
    std::ofstream(dir_ / "song_001.flac") << "kept";
    auto file = AtomicFile::create_new(dir_, "song.flac");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("new take")));
    EXPECT_EQ(file->commit_new("song_001.flac").error(), EEXIST);
    EXPECT_EQ(entries(), 2u);
    ASSERT_TRUE(file->commit_new("song_002.flac"));
    EXPECT_EQ(korvane_base::read_file(dir_ / "song_001.flac").value(), "kept");
    EXPECT_EQ(korvane_base::read_file(dir_ / "song_002.flac").value(), "new take");
    EXPECT_EQ(entries(), 2u);

    auto bad = AtomicFile::create_new(dir_, "x.flac");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->commit_new("no/such").error(), EINVAL);
    EXPECT_EQ(AtomicFile::create_new(dir_ / "missing", "x.flac").error(), ENOENT);
}

// What a signal handler calls before the program ends: the open writers' temporaries go, and the
// target stays as it was.
TEST_F(AtomicFileTest, OpenTemporariesAreRemovedOnRequest) {
    const auto target = dir_ / "take.flac";
    std::ofstream(target) << "old";
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("half")));
    ASSERT_EQ(entries(), 2u);
    korvane_base::remove_open_temporaries();
    EXPECT_EQ(entries(), 1u);
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(korvane_base::read_file(target).value(), "old");
}

TEST_F(AtomicFileTest, WriteAtFillsInEarlierBytesButNotOnAPipe) {
    const auto target = dir_ / "stream";
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->in_place());
    ASSERT_TRUE(file->write(bytes_of("head:????|body")));
    ASSERT_TRUE(file->write_at(5, bytes_of("done")));
    ASSERT_TRUE(file->write(bytes_of("|tail")));  // still appends at the end
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(korvane_base::read_file(target).value_or(""), "head:done|body|tail");

    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    korvane_test::PipeReader reader(fifo);
    auto piped = AtomicFile::create(fifo);
    ASSERT_TRUE(piped);
    EXPECT_TRUE(piped->in_place());
    ASSERT_TRUE(piped->write(bytes_of("abc")));
    const auto refused = piped->write_at(0, bytes_of("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ESPIPE);
    ASSERT_TRUE(piped->commit());
    EXPECT_EQ(reader.finish(), "abc");
}

TEST_F(AtomicFileTest, FilesTheUserMayNotWriteAreNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const auto target = dir_ / "locked.wav";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0444);
    EXPECT_EQ(AtomicFile::create(target).error(), EACCES);
    EXPECT_EQ(korvane_base::read_file(target).value(), "old");

    ::chmod(target.c_str(), 0644);
    ::chmod(dir_.c_str(), 0555);  // a read-only folder: no temporary can be made
    EXPECT_EQ(AtomicFile::create(target).error(), EACCES);
    EXPECT_EQ(korvane_base::read_file(target).value(), "old");
}

}  // namespace
