/*
 * Runs the cache's file calls against a real file system and checks what they leave on disk. A
 * shared fixture points XDG_CACHE_HOME at a private folder, so the cache root becomes the
 * "korvane" folder under it. The tests plant files, links, modes or ages with plain system calls,
 * run a cache call and then look at the result. A write does more than store a file: it makes the
 * folders and clears old temporaries, and several tests depend on that. The hash test stands apart
 * and uses no files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/siphash.hpp"

namespace fs = std::filesystem;
using namespace korvane_base;

TEST(SipHash, ReferenceVectorAndStreaming) {
    // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
    SipHasher<2, 4> h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    // Fifteen bytes make one whole eight-byte word and a seven-byte tail, so the hash has to
    // handle both.
    std::vector<std::uint8_t> msg(15);
    for (std::uint8_t i = 0; i < 15; ++i) msg[i] = i;
    h.write(msg);
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);

    // Split writes give the same hash as one write, for every split point.
    SipHasher13 whole;
    whole.write("the key text|48000|7");
    whole.write_u8(255);
    whole.write_u64_le(123456789);
    // The text has 20 characters, so cuts 0 and 20 make one of the two writes empty, cuts 8 and 16
    // fall between the hash's eight-byte words, and the others split a word.
    for (std::size_t cut = 0; cut <= 20; ++cut) {
        const std::string text = "the key text|48000|7";
        SipHasher13 parts;
        parts.write(std::string_view(text).substr(0, cut));
        parts.write(std::string_view(text).substr(cut));
        parts.write_u8(255);
        parts.write_u64_le(123456789);
        EXPECT_EQ(parts.finish(), whole.finish()) << cut;
    }
    SipHasher13 other;
    other.write("the key text|48000|8");
    EXPECT_NE(other.finish(), whole.finish());
}

// Each case gets its own cache root under a private temporary folder.
class CacheFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvane-cache-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The value is copied into a string, as the pointer from getenv may not outlive a later
        // setenv. One test below changes HOME.
        saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
        fs::remove_all(dir_);
    }
    // Only names the expected root and creates nothing, unlike cache_files::root(), which makes
    // the folder. Tests can thus plant something else at this path first.
    fs::path root() const { return dir_ / "korvane"; }
    static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are written
    // before a caller sets the file's age.
    static void put(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }
    static std::size_t temporaries_in(const fs::path& folder) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".part";
        return n;
    }
    // A pid that ran and has gone.
    static pid_t gone_pid() {
        // Waiting for the child matters: until it is reaped, an ended process still holds its pid
        // and would look alive to a signal probe. The child leaves by _exit, so it runs none of
        // the test program's exit handlers.
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }
    // Stamps a link itself rather than its target. A failed assertion in here leaves only this
    // helper, not the calling test.
    static void backdate(const fs::path& p, int seconds) {
        const timespec t[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
    }
    fs::path dir_;
    std::optional<std::string> saved_home_;
};

TEST_F(CacheFiles, WriteWholeReplacesAndLeavesNoTemporary) {
    const auto target = root() / "sub" / "a.levels";
    ASSERT_TRUE(cache_files::write_whole(target, bytes("\x01\x02\x03")));
    ASSERT_TRUE(cache_files::write_whole(target, bytes("\x04\x05")));
    // The second content is shorter than the first, so a byte left over from the first write would
    // show.
    EXPECT_EQ(cache_files::read_whole(target, 100), std::string("\x04\x05"));
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);
    EXPECT_FALSE(cache_files::read_whole(target, 1)) << "longer than allowed";
    EXPECT_FALSE(cache_files::read_whole(root() / "missing", 100));
    for (const auto& p : {root() / "sub", target.parent_path(), root()}) {
        struct stat st{};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The folder dir_ exists and can be written, so the refusal comes from the path lying outside
    // the root.
    EXPECT_FALSE(cache_files::write_whole(dir_ / "outside-the-root", bytes("x")));
    EXPECT_FALSE(fs::exists(dir_ / "outside-the-root"));
}

// Roots another user could have planted or may write into are neither read nor written.
TEST_F(CacheFiles, UntrustedRootsAreNotUsed) {
    const auto victim = dir_ / "victim";
    fs::create_directories(victim / "d");
    put(victim / "d" / "t", "forged");
    // Three roots to refuse: a link to another folder, a folder open to all, and one where only
    // the group may write besides the owner (0720). chmod sets the modes because the umask doesn't
    // reduce it.
    const std::function<void()> plant[] = {
        [&] { fs::create_directory_symlink(victim, root()); },
        [&] {
            fs::create_directory(root());
            fs::create_directory(root() / "d");
            put(root() / "d" / "t", "forged");
            ::chmod(root().c_str(), 0777);
        },
        [&] {
            fs::create_directory(root());
            ::chmod(root().c_str(), 0720);
        },
    };
    for (std::size_t i = 0; i < std::size(plant); ++i) {
        // Removes a planted link itself, not the victim folder it points to, so the next round
        // finds the victim intact.
        fs::remove_all(root());
        plant[i]();
        EXPECT_FALSE(cache_files::root()) << i;
        EXPECT_FALSE(cache_files::read_whole(root() / "d" / "t", 100)) << i;
        EXPECT_FALSE(cache_files::write_whole(root() / "d" / "new", bytes("x"))) << i;
        EXPECT_FALSE(fs::exists(victim / "d" / "new")) << i;
        EXPECT_EQ(slurp(victim / "d" / "t"), "forged") << i;
        std::error_code ec;
        // Gives the owner full rights again before the folder is removed. In round 0 this goes
        // through the link to victim; the error code keeps a failure from throwing.
        fs::permissions(root(), fs::perms::owner_all, ec);
    }
}

TEST_F(CacheFiles, ARootOwnedByAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directories(root() / "d");
    put(root() / "d" / "t", "forged");
    ::chmod(root().c_str(), 0700);
    // Running as root, the test could open these files despite mode 0700, so the refusals below
    // must come from comparing owners. The number only has to differ from our own uid, 0.
    for (const auto& p : {root() / "d" / "t", root() / "d", root()}) ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(cache_files::root());
    EXPECT_FALSE(cache_files::read_whole(root() / "d" / "t", 100));
    EXPECT_FALSE(cache_files::write_whole(root() / "d" / "t", bytes("x")));
    EXPECT_EQ(slurp(root() / "d" / "t"), "forged");

    // The same below a root of our own: a foreign folder, then a foreign file.
    ASSERT_EQ(::lchown(root().c_str(), 0, 0), 0);
    EXPECT_FALSE(cache_files::read_whole(root() / "d" / "t", 100));
    ASSERT_EQ(::lchown((root() / "d").c_str(), 0, 0), 0);
    EXPECT_FALSE(cache_files::read_whole(root() / "d" / "t", 100)) << "the file is another user's";
    // Replacing the foreign file needs rights on the folder only, which is ours again. The new
    // file is ours too, so the read after it succeeds.
    EXPECT_TRUE(cache_files::write_whole(root() / "d" / "t", bytes("ours")));
    EXPECT_EQ(cache_files::read_whole(root() / "d" / "t", 100), "ours");
}

TEST_F(CacheFiles, OnlyAnAbsolutePlaceIsARoot) {
    // A relative root would be resolved against the working folder, so the test moves into an
    // empty one, where anything made there would be seen.
    const auto cwd = fs::current_path();
    fs::create_directories(dir_ / "work");
    fs::current_path(dir_ / "work");
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
    };
    const Case none[] = {{nullptr, "relhome"}, {nullptr, nullptr}, {nullptr, ""}, {"relxdg", nullptr},
                         {"", "relhome"},      {"relxdg", "relhome"}};
    for (const auto& c : none) {
        c.xdg ? ::setenv("XDG_CACHE_HOME", c.xdg, 1) : ::unsetenv("XDG_CACHE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_FALSE(cache_files::root()) << (c.xdg ? c.xdg : "unset") << " " << (c.home ? c.home : "unset");
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "work")) << "nothing is made under the working folder";

    // An empty XDG_CACHE_HOME falls back to an absolute HOME, whose .cache is made private.
    ::setenv("XDG_CACHE_HOME", "", 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    fs::create_directories(dir_ / "home");
    EXPECT_EQ(cache_files::root(), dir_ / "home" / ".cache" / "korvane");
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / "home" / ".cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Has to come before TearDown removes dir_, or the process would be left in a folder that no
    // longer exists.
    fs::current_path(cwd);
}

// Links, pipes and folders where the cache expects its own folders and files.
TEST_F(CacheFiles, NothingInsideTheRootIsFollowedOrWaitedOn) {
    const auto victim = dir_ / "victim";
    fs::create_directories(victim);
    put(victim / "t", "forged");
    // Also makes the root, without which the links below couldn't be planted.
    ASSERT_TRUE(cache_files::root());

    // A link at a folder: nothing read or written through it.
    fs::create_directory_symlink(victim, root() / "d");
    EXPECT_FALSE(cache_files::read_whole(root() / "d" / "t", 100));
    EXPECT_FALSE(cache_files::write_whole(root() / "d" / "t", bytes("x")));
    EXPECT_EQ(slurp(victim / "t"), "forged");
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator{}), 1);

    // A link, a pipe or a folder at the file: not read; a write replaces the first two.
    fs::create_directory(root() / "e");
    fs::create_symlink(victim / "t", root() / "e" / "link");
    ASSERT_EQ(::mkfifo((root() / "e" / "pipe").c_str(), 0600), 0);
    fs::create_directory(root() / "e" / "folder");
    for (const char* name : {"link", "pipe", "folder"}) {
        const auto p = root() / "e" / name;
        EXPECT_FALSE(cache_files::read_whole(p, 100)) << name;  // a pipe would block for ever here
        const bool replaced = cache_files::write_whole(p, bytes("new"));
        // A rename puts a file in place of a link or a pipe without opening it, but can't put one
        // over a folder.
        EXPECT_EQ(replaced, std::string_view(name) != "folder") << name;
        if (replaced) {
            EXPECT_EQ(cache_files::read_whole(p, 100), "new") << name;
        }
    }
    EXPECT_EQ(slurp(victim / "t"), "forged");
    // Covers the failed write onto the folder too, whose temporary must not stay behind.
    EXPECT_EQ(temporaries_in(root() / "e"), 0u);
}

TEST_F(CacheFiles, WritesClearTheTemporariesOfGoneWriters) {
    const auto folder = root() / "d";
    ASSERT_TRUE(cache_files::write_whole(folder / "a", bytes("1")));
    const pid_t gone = gone_pid();
    const auto name = [&](pid_t pid, int n) { return folder / (".a." + std::to_string(pid) + "." + std::to_string(n) + ".part"); };
    struct Case {
        fs::path path;
        int age;
        bool removed;
    };
    // Removal needs all of these at once: the hidden name pattern with a numeric pid, a writer
    // that is gone, and enough age. Each file that is kept fails one of them.
    const Case cases[] = {
        {name(gone, 0), 120, true},          // a writer that died long ago
        {name(gone, 1), 5, false},           // too recent: the rename may be on its way
        {name(::getpid(), 90), 120, false},  // a writer that still runs
        {folder / "notes.part", 120, false},
        {folder / ".a.x.1.part", 120, false},
        {folder / ("a." + std::to_string(gone) + ".2.part"), 120, false},  // not hidden: not ours
    };
    for (const auto& c : cases) {
        put(c.path, "partial");
        backdate(c.path, c.age);
    }
    // Writes b while the leftovers belong to a, so the clearing covers the folder and not only the
    // target's own temporaries.
    ASSERT_TRUE(cache_files::write_whole(folder / "b", bytes("2")));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
}

// A writer killed at any moment leaves the old file or the new one, whole, and at most its own
// temporary, which a later write clears once it is old enough.
TEST_F(CacheFiles, AKilledWriterLosesNothing) {
    const auto target = root() / "d" / "t";
    const std::size_t size = 1 << 16;
    ASSERT_TRUE(cache_files::write_whole(target, std::vector<std::uint8_t>(size, 'a')));
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Runs from 'b' to 'u' and starts over, so two rounds in a row write different letters.
        const std::uint8_t next = static_cast<std::uint8_t>('b' + round % 20);
        const std::string before = slurp(target);
        const pid_t child = ::fork();
        if (child == 0) {
            const bool ok = cache_files::write_whole(target, std::vector<std::uint8_t>(size, next));
            ::_exit(ok ? 0 : 1);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        ::kill(child, SIGKILL);
        // The child may have finished before the kill, so the status isn't checked and either
        // content is accepted below. Waiting makes sure that the writer is gone before the folder
        // is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string after = slurp(target);
        ASSERT_EQ(after.size(), size) << round;
        ASSERT_TRUE(after == before || after == std::string(size, static_cast<char>(next))) << round;
        // Can stay at one over 200 rounds because a leftover is backdated below, which lets the
        // next writer clear it.
        ASSERT_LE(temporaries_in(target.parent_path()), 1u) << round;
        for (const auto& e : fs::directory_iterator(target.parent_path()))
            if (e.path().extension() == ".part") backdate(e.path(), 120);
    }
    ASSERT_TRUE(cache_files::write_whole(target, bytes("end")));
    EXPECT_EQ(temporaries_in(target.parent_path()), 0u);
}

// The oldest kept files go first until the newest fit the budget; the newest stays even alone
// over it; files of other kinds, links and folders are never removed, nor counted.
TEST_F(CacheFiles, KeepNewestRemovesTheOldestPastTheBudget) {
    const auto folder = root() / "rooms";
    ASSERT_TRUE(cache_files::write_whole(folder / "seed.room", bytes("")));
    struct File {
        const char* name;
        std::size_t bytes;
        int age;
    };
    const File files[] = {{"a.room", 40, 50}, {"b.room", 30, 40}, {"c.room", 20, 30}, {"d.room", 10, 20}, {"seed.room", 5, 10}};
    for (const File& f : files) {
        put(folder / f.name, std::string(f.bytes, 'x'));
        backdate(folder / f.name, f.age);
    }
    put(folder / "old.levels", std::string(100, 'x'));
    backdate(folder / "old.levels", 100);
    // This folder and the link below have the right ending and are newer than seed.room: counted
    // as files, either would take its place as the newest.
    fs::create_directory(folder / "z.room");
    backdate(folder / "z.room", 5);
    put(dir_ / "outside.room", std::string(100, 'x'));
    fs::create_symlink(dir_ / "outside.room", folder / "link.room");

    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    };
    // Adding b's 30 would make 65, so b and a go.
    cache_files::keep_newest(folder, ".room", 36);  // seed, d and c make 35
    EXPECT_EQ(names(), (std::set<std::string>{"seed.room", "d.room", "c.room", "old.levels", "z.room", "link.room"}));
    cache_files::keep_newest(folder, ".room", 1);
    EXPECT_EQ(names(), (std::set<std::string>{"seed.room", "old.levels", "z.room", "link.room"}));
    EXPECT_EQ(slurp(dir_ / "outside.room").size(), 100u);
    cache_files::keep_newest(dir_ / "elsewhere", ".room", 0);
    cache_files::keep_newest(dir_, ".room", 0);
    EXPECT_TRUE(fs::exists(dir_ / "outside.room")) << "nothing outside the root is touched";
}
