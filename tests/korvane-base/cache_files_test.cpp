#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/siphash.hpp"

namespace fs = std::filesystem;
using namespace korvane_base;

TEST(SipHash, ReferenceVectorAndStreaming) {
    // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
    SipHasher<2, 4> h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    std::vector<std::uint8_t> msg(15);
    for (std::uint8_t i = 0; i < 15; ++i) msg[i] = i;
    h.write(msg);
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);

    // Split writes give the same hash as one write, for every split point.
    SipHasher13 whole;
    whole.write("the key text|48000|7");
    whole.write_u8(255);
    whole.write_u64_le(123456789);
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

class CacheFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvane-cache-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CacheFiles, RootIsPrivateAndRefusesLinks) {
    auto r = cache_files::root();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, dir_ / "korvane");
    struct stat st{};
    ASSERT_EQ(::stat(r->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::remove_all(*r);
    fs::create_directory_symlink(fs::temp_directory_path(), *r);
    EXPECT_FALSE(cache_files::root()) << "a planted link must not become the cache";
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    ::setenv("XDG_CACHE_HOME", "relative/path", 1);
    ::unsetenv("HOME");
    EXPECT_FALSE(cache_files::root());
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(CacheFiles, WriteWholeReplacesAndLeavesNoTemporary) {
    const auto target = dir_ / "sub" / "a.levels";
    const std::vector<std::uint8_t> first{1, 2, 3}, second{4, 5};
    ASSERT_TRUE(cache_files::write_whole(target, first));
    ASSERT_TRUE(cache_files::write_whole(target, second));
    EXPECT_EQ(cache_files::read_whole(target, 100), std::string("\x04\x05"));
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);
    EXPECT_FALSE(cache_files::read_whole(target, 1)) << "longer than allowed";
    EXPECT_FALSE(cache_files::read_whole(dir_ / "missing", 100));
}

TEST(ProgramFile, DescribesTheRunningProgram) {
    auto info = cache_files::program_file();
    ASSERT_TRUE(info);
    EXPECT_GT(info->size, 0u);
    // Later than 2000-01-01 in 100 ns ticks since 1601.
    EXPECT_GT(info->modified_100ns_since_1601, 125911584000000000ULL);
}
