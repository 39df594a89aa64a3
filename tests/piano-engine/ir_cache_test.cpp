/*
 * Checks the on-disk cache of modal impulse responses: when a file is written, when it is
 * believed, and what its name depends on. The fixture points the cache at a temporary root of its
 * own, so a test can find the file through modal_cache_file, plant bytes in it and see what
 * modal_ir_cached returns. The uncached modal_ir serves as the reference, compared exactly. The
 * naming tests work on the key and file name and need no file on disk.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "korvane_base/cache_files.hpp"
#include "piano_engine/dsp/ir_cache.hpp"
#include "piano_engine/dsp/modal.hpp"
#include "support/cache_home.hpp"

using namespace piano_engine;
namespace fs = std::filesystem;

namespace {

// Each test gets its own cache root and no BELMIRE_NO_CACHE.
class IrCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs going on side by side apart; a leftover folder of
        // the same name is cleared before use.
        root_ = fs::temp_directory_path() / ("ir_cache_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        home_.emplace(root_);
        ::unsetenv("BELMIRE_NO_CACHE");
    }
    void TearDown() override {
        ::unsetenv("BELMIRE_NO_CACHE");
        // The cache home is released before the folder it was given is deleted.
        home_.reset();
        fs::remove_all(root_);
    }

    std::vector<std::uint8_t> bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // The empty braces are the end-of-stream iterator, so the whole file is read.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const fs::path& p, const std::string& content) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }

    fs::path root_;
    std::optional<korvane_test::CacheHome> home_;
    std::vector<model::Partial> modes_ = dsp::body_modes(40, 1, 0.3, 1, 8);
};

}  // namespace

TEST_F(IrCache, NoCacheEvenEmptyTouchesNoFolder) {
    ::setenv("BELMIRE_NO_CACHE", "", 1);
    EXPECT_EQ(dsp::modal_ir_cached(modes_, 1000, 48000), dsp::modal_ir(modes_, 1000, 48000));
    // Looked at after the call above, so a folder made by the cached path would show here.
    EXPECT_FALSE(fs::exists(root_ / "korvane"));
}

TEST_F(IrCache, WrittenOnceThenReadBack) {
    const auto want = dsp::modal_ir(modes_, 1000, 48000);
    EXPECT_EQ(dsp::modal_ir_cached(modes_, 1000, 48000), want);
    const auto file = dsp::modal_cache_file(modes_, 1000, 48000);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), root_ / "korvane" / "belmire_ir_cache");
    // Sixteen characters of name and four of ".bin".
    EXPECT_EQ(file->filename().string().size(), 16u + 4u);
    EXPECT_EQ(file->extension(), ".bin");
    // 1000 samples of 8 bytes each; the planted content below must have this same size to be taken
    // as a hit.
    ASSERT_EQ(fs::file_size(*file), 8000u);

    // A hit is the file's content: plant a recognisable finite response and read it back.
    std::string planted(8000, '\0');
    // A power of two is held exactly by a double, so the value read back can be compared for
    // equality.
    const double mark = 0.125;
    std::memcpy(planted.data(), &mark, sizeof mark);
    write(*file, planted);
    EXPECT_EQ(dsp::modal_ir_cached(modes_, 1000, 48000)[0], 0.125);
}

TEST_F(IrCache, ShortOrNonFiniteFilesAreReplaced) {
    const auto want = dsp::modal_ir(modes_, 500, 48000);
    const auto file = *dsp::modal_cache_file(modes_, 500, 48000);
    // No cached call has run yet in this test, so the folder is made here for write() to succeed.
    fs::create_directories(file.parent_path());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string with_nan(4000, '\0');
    // Byte 56 starts sample 7. The file keeps its correct 4000 bytes, so only a look at the values
    // can turn it down.
    std::memcpy(with_nan.data() + 8 * 7, &nan, sizeof nan);
    // One byte short, one whole sample too long, and the right size with a NaN inside.
    for (const std::string& bad : {std::string(3999, '\0'), std::string(4008, '\0'), with_nan}) {
        write(file, bad);
        EXPECT_EQ(dsp::modal_ir_cached(modes_, 500, 48000), want);
        // The right answer alone is not enough: the bad file must also have been overwritten with
        // the fresh samples.
        const auto kept = bytes(file);
        ASSERT_EQ(kept.size(), 4000u);
        EXPECT_EQ(std::memcmp(kept.data(), want.data(), 4000), 0);
    }
}

TEST_F(IrCache, KeyIgnoresTheDamperDecayAndNothingElse) {
    auto damped = modes_;
    damped[3].damper_decay = 17;
    EXPECT_EQ(dsp::modal_cache_file(damped, 500, 48000), dsp::modal_cache_file(modes_, 500, 48000));
    auto moved = modes_;
    // A tiny change of phase must already give another file, since a shared one would return the
    // wrong response.
    moved[3].phase += 1e-9;
    EXPECT_NE(dsp::modal_cache_file(moved, 500, 48000), dsp::modal_cache_file(modes_, 500, 48000));
    EXPECT_NE(dsp::modal_cache_file(modes_, 501, 48000), dsp::modal_cache_file(modes_, 500, 48000));
    EXPECT_NE(dsp::modal_cache_file(modes_, 500, 44100), dsp::modal_cache_file(modes_, 500, 48000));
}

TEST_F(IrCache, NamedForWhatItHolds) {
    // The modes, the summing's version and the machine's arithmetic, and nothing of the
    // program's build, so that an update which sums alike finds its users' files again.
    // Golden values from an independent FNV-1a and SipHash-1-3.
    const std::vector<model::Partial> one{{100.0, 0.5, 3.0, 9.0, 0.25}};
    const std::uint64_t key = dsp::modal_key(one, 480, 48000);
    // A different key here means that files kept under the old one are no longer found.
    EXPECT_EQ(key, 0x0fa275e5e26b177cULL);
    // A fixed text instead of this machine's own, so the expected names hold wherever the test
    // runs.
    const std::string here = "fftw-3.3.10; glibc 2.36; cpu avx avx2 fma";
    EXPECT_EQ(dsp::modal_cache_name(key, 1, here), "9456ab2697227c68.bin");
    EXPECT_EQ(dsp::modal_cache_name(key, 2, here), "bbdbd178d12880c6.bin");
    EXPECT_NE(dsp::modal_cache_name(key, 1, "fftw-3.3.10; glibc 2.36; cpu avx avx2"),
              dsp::modal_cache_name(key, 1, here));
    // Ties the real path to the pieces tested above: key, computation version and this machine's
    // arithmetic.
    EXPECT_EQ(dsp::modal_cache_file(one, 480, 48000),
              root_ / "korvane" / "belmire_ir_cache" /
                  dsp::modal_cache_name(key, dsp::MODAL_COMPUTATION, korvane_base::cache_files::arithmetic()));
}

TEST_F(IrCache, ZeroLengthIsAnEmptyFile) {
    EXPECT_TRUE(dsp::modal_ir_cached(modes_, 0, 48000).empty());
    const auto file = *dsp::modal_cache_file(modes_, 0, 48000);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    // Asked again with the empty file in place, the result must still be an empty response.
    EXPECT_TRUE(dsp::modal_ir_cached(modes_, 0, 48000).empty());
}
