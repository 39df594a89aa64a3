// A room's kept responses: named by everything that shapes them, written private, read back to
// the last bit, and synthesised again whenever the file is damaged, another room's, or not a
// plain file of the user's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "korvane_base/cache_files.hpp"
#include "korvane_core/reverb/generic.hpp"
#include "korvane_core/reverb/irs.hpp"
#include "korvane_core/reverb/kept_irs.hpp"
#include "korvane_core/reverb/room_model.hpp"
#include "korvane_core/reverb/room_types.hpp"
#include "support/cache_home.hpp"
#include "support/float_bits.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using korvane_core::dsp::ReverbSpec;
namespace reverb = korvane_core::reverb;
namespace kept = korvane_core::reverb::kept_irs;

namespace {

// Low, so that synthesis stays cheap; the file does not care.
constexpr double kRate = 16000;
// A typed room whose synthesis gives four responses, so it takes the cross form; the other spec
// has character 0 and gives two.
const ReverbSpec practice_room{0.16, 0.35, 0.05, 0, 0.5, 2};
const ReverbSpec generic{0.3, 0.4, 0.2, 0.005, 0.5, 0};

using Responses = std::vector<std::vector<float>>;

// The responses made from their definition, with no cache of any kind.
Responses synthesised(const ReverbSpec& spec, std::uint64_t seed) {
    // A character without a room type yields a null pointer and falls through to two generic
    // channels, left and right, made from the same seed.
    if (const auto* room = reverb::room_type(spec.character)) return reverb::room_responses(spec, *room, kRate, seed);
    return {reverb::generic_channel(spec, kRate, seed, reverb::generic_left),
            reverb::generic_channel(spec, kRate, seed, reverb::generic_right)};
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 count as different here,
// and a NaN equals itself when its bits match.
std::vector<std::vector<std::uint32_t>> bits(const Responses& r) {
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto& x : r) out.push_back(korvane_test::float_bits(x));
    return out;
}

// A file that is missing or cannot be opened reads as an empty string, so comparing it with real
// content fails instead of throwing.
std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Each seed is asked of irs() once only, so that what it gives comes from the file or from
// synthesis, never from the responses the process already holds.
std::uint64_t fresh_seed() {
    // The process id keeps apart the seeds of test processes running side by side: each id has a
    // span of 1000, so id 1234 starts 1,234,000 above the base.
    static std::uint64_t next = 0x7e57'0000'0000ULL + static_cast<std::uint64_t>(::getpid()) * 1000;
    return ++next;
}

class KeptIrs : public testing::Test {
protected:
    // The variable switches the cache off even when it is empty, so one inherited from the
    // caller's environment has to go before a test expects files.
    KeptIrs() { ::unsetenv("BELMIRE_NO_CACHE"); }
    ~KeptIrs() override { ::unsetenv("BELMIRE_NO_CACHE"); }

    fs::path root() const { return cache_.path() / "korvane"; }
    fs::path file(const std::string& key) const { return kept::kept_file(key, root()); }
    // Puts the bytes where the room's file belongs. Whatever has that name is removed first, so a
    // link there is replaced, not written through.
    void plant(const std::string& key, std::string_view bytes) const {
        fs::create_directories(file(key).parent_path());
        fs::remove(file(key));
        std::ofstream(file(key), std::ios::binary | std::ios::trunc) << bytes;
    }

    // Declared before the member below, which is built from its path; destruction runs the other
    // way round, so the folder outlives its use as cache home.
    korvane_test::TempFolder cache_{testing::UnitTest::GetInstance()->current_test_info()->name()};
    korvane_test::CacheHome home_{cache_.path()};
};

}  // namespace

TEST(KeptIrsKey, NamesEverythingTheResponsesDependOn) {
    const ReverbSpec base{0.3, 1.2, 0.5, 0.012, 0.5, 15};
    const std::string key = kept::key(base, 48000, 7);
    ReverbSpec louder = base;
    louder.amount = 0.9;
    EXPECT_EQ(kept::key(louder, 48000, 7), key) << "the amount only sets the wet level";

    // Collects the keys seen so far. An insert that reports false means two different settings
    // share a key, so each variant is held against the base and against the other variants too.
    std::set<std::string> keys{key};
    const auto changed = [&](auto&& change) {
        ReverbSpec s = base;
        change(s);
        return kept::key(s, 48000, 7);
    };
    // The first decay is the next double above 1.2, so a key that rounded its numbers would
    // collide. Likewise 0.0 and -0.0 compare equal as doubles, yet must give separate keys.
    const std::string others[] = {
        changed([](ReverbSpec& s) { s.decay = 1.2000000000000002; }),
        changed([](ReverbSpec& s) { s.size = 0.25; }),
        changed([](ReverbSpec& s) { s.predelay = 0.0; }),
        changed([](ReverbSpec& s) { s.predelay = -0.0; }),
        changed([](ReverbSpec& s) { s.brightness = 0.75; }),
        changed([](ReverbSpec& s) { s.character = 16; }),
        kept::key(base, 44100, 7),
        kept::key(base, 48000, 8),
    };
    for (const auto& k : others) EXPECT_TRUE(keys.insert(k).second) << k;
    // The semicolon is part of the search so that version 1 does not also match a text that says
    // 10.
    EXPECT_NE(key.find("room responses " + std::to_string(kept::COMPUTATION) + ";"), std::string::npos) << key;
    EXPECT_EQ(key.find('\n'), std::string::npos);
    EXPECT_NE(kept::kept_file(key, "/r"), kept::kept_file(others[0], "/r"));
}

TEST(KeptIrsKey, FileNamedForWhatItHolds) {
    // The settings, the synthesis's version and the machine's arithmetic, and nothing of the
    // program's build, so that an update which synthesises alike finds its users' rooms again.
    // Golden names from an independent SipHash-1-3.
    ASSERT_EQ(kept::COMPUTATION, 1) << "the computation changed: the texts below change with it";
    const ReverbSpec base{0.3, 1.2, 0.5, 0.012, 0.5, 15};
    const std::string settings = "decay 1.2 size 0.5 predelay 0.012 brightness 0.5 character 15; rate 48000.0; seed 7; ";
    EXPECT_EQ(kept::key(base, 48000, 7), "room responses 1; " + settings + korvane_base::cache_files::arithmetic());

    // A fixed machine text, unlike the real one used just above, so that the golden names hold
    // wherever the test runs. The two names differ only by the version in the key.
    const std::string here = "fftw-3.3.10; glibc 2.36; cpu avx avx2 fma";
    EXPECT_EQ(kept::kept_file("room responses 1; " + settings + here, "/r"), "/r/korvane-room/980ecb63afd5d276.room");
    EXPECT_EQ(kept::kept_file("room responses 2; " + settings + here, "/r"), "/r/korvane-room/6578d3119a0e31d3.room");
}

TEST_F(KeptIrs, WrittenPrivateThenReadBackToTheLastBit) {
    for (const ReverbSpec& spec : {practice_room, generic}) {
        SCOPED_TRACE(spec.text());
        // Only the first spec can expect the whole cache root to be absent. By the second pass the
        // first has written its file there, so just the one file is looked for.
        const bool first = spec == practice_room;
        // With the cache switched off nothing is touched.
        ::setenv("BELMIRE_NO_CACHE", "", 1);
        const std::uint64_t off_seed = fresh_seed();
        EXPECT_EQ(bits(reverb::irs(spec, kRate, off_seed)->responses()), bits(synthesised(spec, off_seed)));
        EXPECT_FALSE(fs::exists(first ? root() : file(kept::key(spec, kRate, off_seed))));
        ::unsetenv("BELMIRE_NO_CACHE");

        // A new seed, because the responses of the previous one are already held by the process
        // and asking again would not reach the file.
        const std::uint64_t seed = fresh_seed();
        const Responses want = synthesised(spec, seed);
        const std::string key = kept::key(spec, kRate, seed);
        EXPECT_EQ(bits(reverb::irs(spec, kRate, seed)->responses()), bits(want));
        ASSERT_TRUE(fs::is_regular_file(file(key)));
        EXPECT_EQ(bytes_of(file(key)), text(kept::content(key, want)));
        struct stat st{};
        ASSERT_EQ(::stat(file(key).c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: reading and writing for
        // the owner alone, and for the folder below also entering it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(file(key).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        const std::size_t count = want.size();
        // Reads the file directly, past anything irs() holds in memory, with the response count
        // and a length that the stored responses just meet.
        const auto read = kept::read(key, count, want[0].size());
        ASSERT_TRUE(read);
        EXPECT_EQ(bits(*read), bits(want));

        // What a later room reads is the file's: a marked response that checks out is taken.
        const std::uint64_t marked_seed = fresh_seed();
        const std::string marked_key = kept::key(spec, kRate, marked_seed);
        Responses marked = synthesised(spec, marked_seed);
        // Synthesis would not give this sample, so finding it in the result shows that the file
        // was used. The content is sealed after the change, so its hash is right.
        marked[count - 1][3] = 0.625f;
        plant(marked_key, text(kept::content(marked_key, marked)));
        const auto got = reverb::irs(spec, kRate, marked_seed);
        EXPECT_EQ(got->form(), count == 4 ? reverb::Irs::Form::cross : reverb::Irs::Form::parallel);
        EXPECT_EQ(bits(got->responses()), bits(marked));
    }
}

// Whatever is wrong with a file, the responses are synthesised again, the same as with none,
// and the file is written over with them.
TEST_F(KeptIrs, ADamagedOrForeignFileIsSynthesisedAgain) {
    const std::uint64_t probe = fresh_seed();
    const std::string probe_key = kept::key(practice_room, kRate, probe);
    const Responses probe_responses = synthesised(practice_room, probe);
    const std::string whole = text(kept::content(probe_key, probe_responses));
    // Offset of the first sample: the key, one separating byte, then 16 bytes ahead of the
    // samples. Taken from the probe's key, it also fits the later seeds, whose numbers have as
    // many digits.
    const std::size_t samples_at = probe_key.size() + 1 + 16;

    // Each case is a change made to a whole file of the room it is planted for.
    struct Case {
        const char* what;
        std::function<std::string(const std::string& key, const Responses& good, std::string bytes)> damage;
    };
    // Seals altered responses with a matching hash, so the file has to be refused for what it
    // contains and not for a failed hash.
    const auto resealed = [](const std::string& key, Responses r) { return text(kept::content(key, r)); };
    const Case cases[] = {
        {"one byte short", [](auto&, auto&, std::string b) { return b.substr(0, b.size() - 1); }},
        {"one byte long", [](auto&, auto&, std::string b) { return b + '\0'; }},
        {"cut to its key", [](auto& k, auto&, std::string b) { return b.substr(0, k.size() + 1); }},
        {"empty", [](auto&, auto&, std::string) { return std::string(); }},
        {"a sample changed", [samples_at](auto&, auto&, std::string b) { b[samples_at + 41] ^= 0x10; return b; }},
        {"its hash changed", [](auto&, auto&, std::string b) { b.back() ^= 0x01; return b; }},
        {"a key letter changed", [](auto&, auto&, std::string b) { b[2] ^= 0x20; return b; }},
        {"a sample not finite",
         [&](auto& k, auto& good, std::string) {
             Responses r = good;
             // The hash is right and the counts fit; only the NaN in the third response gives
             // cause to refuse the file.
             r[2][7] = std::numeric_limits<float>::quiet_NaN();
             return resealed(k, r);
         }},
        {"a length one more than its samples",
         [&](auto& k, auto& good, std::string) {
             std::string b = text(kept::content(k, good));
             // Strips the key with its separating byte from the front and the 8 hash bytes from
             // the end, leaving the body that is sealed again below.
             const std::string body = b.substr(k.size() + 1, b.size() - k.size() - 1 - 8);
             std::vector<std::uint8_t> longer(body.begin(), body.end());
             // Byte 8 of the body belongs to the stored length. Raising it makes the length
             // disagree with the samples that follow, while the new seal keeps the hash valid.
             longer[8] += 1;
             return text(korvane_base::cache_files::sealed(k, longer));
         }},
        {"two responses of a cross room", [&](auto& k, auto& good, std::string) { return resealed(k, {good[0], good[1]}); }},
        {"longer than any room", [&](auto& k, auto&, std::string) {
             // At 16000 Hz this is 224002 samples in each response, one more than the limit of
             // 224001 that the loop below passes to the check.
             return resealed(k, Responses(4, std::vector<float>(14 * static_cast<std::size_t>(kRate) + 2, 0.0f)));
         }},
        {"another room's", [&](auto&, auto&, std::string) { return whole; }},
    };
    // Each damage is tried twice: on the check alone, then through irs() with the file planted.
    // The second must return the synthesised bits and leave a good file behind. A seed of its own
    // for each case keeps earlier responses out of the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t seed = fresh_seed();
        const std::string key = kept::key(practice_room, kRate, seed);
        const Responses want = synthesised(practice_room, seed);
        const std::string good = text(kept::content(key, want));
        const std::string bad = c.damage(key, want, good);
        EXPECT_FALSE(kept::accepted(bad, key, 4, 14 * static_cast<std::size_t>(kRate) + 1));
        plant(key, bad);
        EXPECT_EQ(bits(reverb::irs(practice_room, kRate, seed)->responses()), bits(want));
        EXPECT_EQ(bytes_of(file(key)), good) << "written over";
    }
    // The counterpart to the refusals: the undamaged file passes under its own key, with the limit
    // exactly at its length. The foreign-room case above used these same bytes, so there it was
    // the key that did not fit.
    EXPECT_TRUE(kept::accepted(whole, probe_key, 4, probe_responses[0].size()));
}

// A link planted where the file or its folder belongs steers neither the read nor the write.
TEST_F(KeptIrs, PlantedLinksAreNotFollowed) {
    const fs::path elsewhere = cache_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "the folder a link" : "the file a link");
        const std::uint64_t seed = fresh_seed();
        const std::string key = kept::key(generic, kRate, seed);
        const Responses want = synthesised(generic, seed);
        // The forgery is sealed correctly under the right key, so nothing in its content gives it
        // away. Were the link followed on reading, 0.5 would turn up as the first sample.
        Responses forged = want;
        forged[0][0] = 0.5f;
        const std::string forged_bytes = text(kept::content(key, forged));
        // The target has the name of the room's own file, so that when the folder is the link, the
        // usual path leads straight to the forgery.
        const fs::path target = elsewhere / file(key).filename();
        std::ofstream(target, std::ios::binary | std::ios::trunc) << forged_bytes;
        fs::create_directories(root());
        if (whole_folder) {
            // The pass before left a real folder holding a file here, and a link cannot be created
            // over an existing name.
            fs::remove_all(root() / kept::FOLDER);
            fs::create_directory_symlink(elsewhere, root() / kept::FOLDER);
        } else {
            fs::create_directories(root() / kept::FOLDER);
            fs::create_symlink(target, file(key));
        }
        EXPECT_EQ(bits(reverb::irs(generic, kRate, seed)->responses()), bits(want));
        EXPECT_EQ(bytes_of(target), forged_bytes) << "the link's target is left as it was";
        // With the folder a link, file(key) resolves to the forgery itself, whose bytes were
        // compared just above, so these two checks suit only the linked file.
        if (!whole_folder) {
            EXPECT_FALSE(fs::is_symlink(file(key))) << "the link is replaced by the file";
            EXPECT_EQ(bytes_of(file(key)), text(kept::content(key, want)));
        }
    }
}
