#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/output_place.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_base/shared_links.hpp"
#include "support/as_user.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using korvane_base::AtomicFile;

namespace {

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Uids no account on a test machine has.
constexpr uid_t FOLDER_OWNER = 4000133;
using korvane_test::STRANGER;

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// A pipe end that reads without waiting: what a writer put in it, or nothing.
std::string drained(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

class OutputPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "giving files and folders other owners needs root";
        fs::create_directory(mine_);
        fs::create_directory(shared_);
        ASSERT_EQ(::chown(shared_.c_str(), FOLDER_OWNER, FOLDER_OWNER), 0);
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    }
    // Gives what `make` put at `path` (not following a link there) to `owner`.
    static void owned_by(const fs::path& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0); }

    korvane_test::TempFolder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path mine_ = folder_.path() / "mine";      // the user's own folder
    const fs::path shared_ = folder_.path() / "shared";  // sticky, everyone may write, another's
};

// Whatever another user put in a shared sticky folder takes no output, root's included: their pipe
// (read by them), their device, their socket, their file, their link to one of the user's folders
// anywhere on the path, and the user's own link that leads on through theirs. Nothing is written
// and nothing is made anywhere. What the user or the folder's owner has there is theirs to write.
TEST_F(OutputPlaceTest, WhatAnotherUserPutInASharedFolderTakesNoOutput) {
    struct Case {
        const char* what;
        uid_t owner;  // of what is planted
        std::function<void(const fs::path& at, uid_t owner)> plant;
        fs::path output;  // written
        int refused;      // 0: written
    };
    const uid_t me = ::geteuid();
    const fs::path at = shared_ / "mix.wav";
    const auto fifo = [](const fs::path& p, uid_t owner) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
        owned_by(p, owner);
    };
    const auto device = [](const fs::path& p, uid_t owner) {
        ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);  // as /dev/null
        owned_by(p, owner);
    };
    const auto socket = [](const fs::path& p, uid_t owner) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        owned_by(p, owner);
    };
    const auto file = [](const fs::path& p, uid_t owner) {
        std::ofstream(p) << "theirs";
        owned_by(p, owner);
    };
    const auto folder_link = [this](const fs::path& p, uid_t owner) {
        fs::create_directory_symlink(mine_, p);
        owned_by(p, owner);
    };
    const auto through_mine = [this, folder_link](const fs::path& p, uid_t owner) {
        folder_link(p, owner);
        fs::create_directory_symlink(p, mine_ / "way");
    };
    const Case cases[] = {
        {"a stranger's pipe", STRANGER, fifo, at, korvane_base::PIPE_OF_ANOTHER_USER},
        {"a stranger's device", STRANGER, device, at, korvane_base::DEVICE_OF_ANOTHER_USER},
        {"a stranger's socket", STRANGER, socket, at, korvane_base::SOCKET_OF_ANOTHER_USER},
        {"a stranger's file", STRANGER, file, at, korvane_base::FILE_OF_ANOTHER_USER},
        {"a stranger's link to the user's folder", STRANGER, folder_link, at / "x.wav",
         korvane_base::FOLDER_LINK_OF_ANOTHER_USER},
        {"the user's link through a stranger's", STRANGER, through_mine, mine_ / "way" / "x.wav",
         korvane_base::FOLDER_LINK_OF_ANOTHER_USER},
        {"the user's own pipe", me, fifo, at, 0},
        {"the folder owner's pipe", FOLDER_OWNER, fifo, at, 0},
        {"the user's own link to a folder", me, folder_link, at / "x.wav", 0},
        {"the folder owner's link to a folder", FOLDER_OWNER, folder_link, at / "x.wav", 0},
        {"the folder owner's file", FOLDER_OWNER, file, at, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mine_);
        fs::create_directory(mine_);
        fs::remove(at);
        c.plant(at, c.owner);
        // A reader on a pipe there, so that a write would not fail for want of one.
        const int reader = fs::is_fifo(fs::symlink_status(at)) ? ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const std::size_t before = entries(mine_) + entries(shared_);

        const auto written = korvane_base::write_atomically(c.output, bytes_of("RIFF"));
        if (c.refused != 0) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), c.refused);
            if (reader >= 0) {
                EXPECT_EQ(drained(reader), "");
            }
            if (fs::is_regular_file(fs::symlink_status(at))) {
                EXPECT_EQ(korvane_base::read_file(at).value(), "theirs");
            }
            EXPECT_EQ(entries(mine_) + entries(shared_), before) << "nothing made";
            // The other writers refuse it alike.
            EXPECT_EQ(korvane_base::open_output(c.output, O_WRONLY | O_APPEND | O_CREAT).error(), c.refused);
            const auto folder = c.output.parent_path();
            if (folder != shared_) {
                EXPECT_FALSE(AtomicFile::create_new(folder, "x.wav"));
            }
        } else {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(reader >= 0 ? drained(reader) : korvane_base::read_file(c.output).value(), "RIFF");
        }
        if (reader >= 0) ::close(reader);
    }
}

// A file another user keeps in a shared sticky folder cannot be replaced by anyone but them, the
// folder's owner and root: the writer says whose it is instead of the system's "Operation not
// permitted", and the file stays.
TEST_F(OutputPlaceTest, AnotherUsersFileIsToldAsTheirs) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    const fs::path theirs = shared_ / "theirs.wav";
    std::ofstream(theirs) << "theirs";
    owned_by(theirs, FOLDER_OWNER);
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    const std::string said = korvane_test::as_user(STRANGER, [&] {
        const auto written = korvane_base::write_atomically(theirs, bytes_of("RIFF"));
        return written ? std::string("written") : std::to_string(written.error());
    });
    EXPECT_EQ(said, std::to_string(korvane_base::FILE_OF_ANOTHER_USER));
    EXPECT_EQ(korvane_base::read_file(theirs).value(), "theirs");
}

// Folders made on the way are made by the same walk: another user's link where one is to be is
// refused and nothing is made behind it; the user's own way is made and held.
TEST_F(OutputPlaceTest, FoldersAreMadeOnlyWhereTheWalkMayGo) {
    fs::create_directory_symlink(mine_, shared_ / "videos");
    owned_by(shared_ / "videos", STRANGER);
    const auto refused = korvane_base::hold_folder(shared_ / "videos" / "new" / "deeper", korvane_base::Folders::made);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), korvane_base::FOLDER_LINK_OF_ANOTHER_USER);
    EXPECT_EQ(entries(mine_), 0u);

    const auto made = korvane_base::hold_folder(shared_ / "own" / "deeper", korvane_base::Folders::made);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_directory(shared_ / "own" / "deeper"));
    // The held folder's path stays on it when its name is taken away, for the writers too.
    fs::rename(shared_ / "own", mine_ / "moved");
    ASSERT_TRUE(korvane_base::write_atomically(made->path() / "x.wav", bytes_of("here")));
    EXPECT_EQ(korvane_base::read_file(mine_ / "moved" / "deeper" / "x.wav").value(), "here");
}

}  // namespace

// Relative paths, "." and "..", and the names that are folders, as the user's own tree has them.
TEST(OutputPlace, WalksRelativeAndDottedPaths) {
    const korvane_test::TempFolder tmp("output-place-paths");
    const fs::path& dir = tmp.path();
    fs::create_directories(dir / "a" / "b");
    fs::create_directory_symlink("a/b", dir / "to-b");
    ASSERT_TRUE(korvane_base::write_atomically(dir / "to-b" / ".." / "." / "x.wav", bytes_of("1")));
    EXPECT_EQ(korvane_base::read_file(dir / "a" / "x.wav").value(), "1");
    for (const fs::path& folder : {dir, dir / "a" / "..", dir / "to-b" / ".", fs::path(dir.string() + "/"), fs::path("/")})
        EXPECT_EQ(AtomicFile::create(folder).error(), EISDIR) << folder;
    EXPECT_EQ(AtomicFile::create(dir / "a" / "x.wav" / "y").error(), ENOTDIR);
    fs::create_symlink("loop", dir / "loop");
    EXPECT_EQ(AtomicFile::create(dir / "loop").error(), ELOOP);

    // From the working folder, as the tool's user types it.
    const fs::path cwd = fs::current_path();
    const fs::path relative = fs::relative(dir / "to-b" / "y.wav", cwd);
    ASSERT_TRUE(relative.is_relative());
    ASSERT_TRUE(korvane_base::write_atomically(relative, bytes_of("2")));
    EXPECT_EQ(korvane_base::read_file(dir / "a" / "b" / "y.wav").value(), "2");
}
