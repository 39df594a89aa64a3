// The instrument's application built when the host needs it, at the host's rate, and its sound
// kept by the host as the component state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "instrument_fixture.hpp"
#include "korvane_vst/told_of.hpp"
#include "stream_fakes.hpp"
#include "support/measured_child.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;

std::string state_of(Instrument& in) {
    MemoryStream out;
    EXPECT_EQ(in->get_component_state(&out), v::kResultOk);
    return out.bytes;
}

v::tresult give_state(Instrument& in, std::string text) {
    MemoryStream from(std::move(text), 1000);  // read back in pieces smaller than the plug-in's
    return in->set_component_state(&from);
}

constexpr auto NaN = std::numeric_limits<double>::quiet_NaN();

TEST(ToldOf, SipHashOfTheTextAndAnEndMark) {
    EXPECT_EQ(korvane_vst::told_of(""), 0x30406EA523C53DEFull);
    EXPECT_NE(korvane_vst::told_of("{}"), korvane_vst::told_of("{} "));
    EXPECT_EQ(korvane_vst::told_of("{\"base\":\"default\"}"), korvane_vst::told_of("{\"base\":\"default\"}"));
}

TEST(InstrumentBuild, RatesTheSetUpAccepts) {
    const struct {
        double rate;
        v::tresult result;
        std::optional<std::uint32_t> built;
    } cases[] = {
        {7999.9, v::kResultFalse, std::nullopt}, {8000.0, v::kResultOk, 8000u},      {768000.0, v::kResultOk, 768000u},
        {768000.5, v::kResultFalse, std::nullopt}, {NaN, v::kResultFalse, std::nullopt}, {44100.5, v::kResultOk, 44101u},
    };
    for (const auto& c : cases) {
        Instrument in;
        EXPECT_EQ(in.setup(c.rate), c.result) << c.rate;
        ASSERT_EQ(in.log.count(), c.built ? 1u : 0u) << c.rate;
        if (c.built) {
            EXPECT_EQ(in.log.rates[0], *c.built);
        }
    }
}

TEST(InstrumentBuild, TheSameRoundedRateBuildsOnceButSaysTheHostLineAgain) {
    Instrument in;
    EXPECT_EQ(in->getLatencySamples(), 0u);
    ASSERT_EQ(in.setup(44100.5, 256), v::kResultOk);
    EXPECT_EQ(in.host_line(), "a host that did not give its name, 44101 Hz, largest block 256");
    ASSERT_EQ(in.setup(44100.6, 0), v::kResultOk);
    EXPECT_EQ(in.log.count(), 1u);
    EXPECT_EQ(in.host_line(), "a host that did not give its name, 44101 Hz");
    ASSERT_EQ(in.setup(48000.0, 512), v::kResultOk);
    EXPECT_EQ(in.log.count(), 2u);
    EXPECT_EQ(in.host_line(), "a host that did not give its name, 48000 Hz, largest block 512");
}

TEST(InstrumentBuild, LatencyIsTheRenderAheadAndTheLimitersLookAhead) {
    Instrument in;
    ASSERT_EQ(in->setActive(true), v::kResultOk);  // no set-up yet: 48000 Hz
    EXPECT_EQ(in.log.rates, std::vector<std::uint32_t>{48000});
    EXPECT_EQ(in->getLatencySamples(), 720u);
    ASSERT_EQ(in.setup(44100.0), v::kResultOk);
    EXPECT_EQ(in->getLatencySamples(), 661u);
    EXPECT_EQ(in->setActive(false), v::kResultOk);
    EXPECT_EQ(in->getLatencySamples(), 661u);  // the application keeps running between activations
}

TEST(InstrumentState, AFreshInstanceBuildsToGiveItsState) {
    Instrument in;
    MemoryStream out({}, 100);  // the host takes 100 bytes at a time
    ASSERT_EQ(in->get_component_state(&out), v::kResultOk);
    EXPECT_EQ(in.log.rates, std::vector<std::uint32_t>{48000});
    EXPECT_TRUE(out.bytes.starts_with(R"({"base":"default","dynamics":18.0,"layers":[{)")) << out.bytes.substr(0, 80);
    EXPECT_EQ(state_of(in), out.bytes);
    {
        std::lock_guard guard(in->kept()->lock);
        EXPECT_EQ(in->kept()->kept->hash, korvane_vst::told_of(out.bytes));
    }

    MemoryStream refusing({}, 100, true);
    EXPECT_EQ(in->get_component_state(&refusing), v::kResultFalse);
    EXPECT_EQ(in->get_component_state(nullptr), v::kInvalidArgument);
}

TEST(InstrumentState, AStateBeforeTheSetUpWaitsForTheBuild) {
    Instrument in;
    const std::string kept = R"({"layers":[{"slot":"B","level":-6}],"volume":3})";
    ASSERT_EQ(give_state(in, kept), v::kResultOk);
    EXPECT_EQ(in.log.count(), 0u);
    ASSERT_EQ(in.setup(48000.0), v::kResultOk);
    ASSERT_EQ(in.log.kept.size(), 1u);
    EXPECT_EQ(in.log.kept[0], kept);
    // The application's own text for that sound: its form, not the host's.
    const std::string own = state_of(in);
    EXPECT_NE(own, kept);
    EXPECT_NE(own.find(R"("level":-6.0,"octave":0,"params":{)"), std::string::npos);
    EXPECT_NE(own.find(R"("slot":"B"}],"volume":3.0})"), std::string::npos);
}

TEST(InstrumentState, RefusedStatesChangeNothing) {
    Instrument in;
    ASSERT_EQ(in.setup(48000.0), v::kResultOk);
    const std::string before = state_of(in);
    EXPECT_EQ(in->set_component_state(nullptr), v::kResultFalse);
    // The JSON library stops at a 0 byte: the document would pass with anything behind it.
    for (std::string bad : {std::string(), std::string("\xff\xfe{}"), std::string("not json"),
                            std::string(R"({"layers":[]})"), std::string("{}\0{\"layers\":[]}", 16),
                            std::string("{} x")}) {
        EXPECT_EQ(give_state(in, bad), v::kResultFalse) << bad;
        EXPECT_EQ(state_of(in), before);
    }
    EXPECT_EQ(in.log.count(), 1u);
}

// A host project holding a state nested deeper than the bound is refused, not a crash of the host:
// the state is checked before it is kept, so no instance is built here. The deepest is as deep as
// a state can be within a preset's size bound.
TEST(InstrumentState, ADeeplyNestedStateIsRefused) {
    Instrument in;
    for (const std::size_t depth : {63u, 64u, 65u, 1000u, 60000u}) {
        const std::size_t inner = depth - 2;
        const std::string text = R"({"piano": {"x": )" + std::string(inner, '[') + std::string(inner, ']') + "}}";
        EXPECT_EQ(give_state(in, text), depth <= 64 ? v::kResultOk : v::kResultFalse) << depth;
    }
    EXPECT_EQ(in.log.count(), 0u);
}

// A host's stream holding a layered sound text of `size` bytes, every layer written as `0` (the
// layer that costs the reader most per byte), made as it is read so that a large one costs this
// test nothing; it counts what the plug-in took.
class LayersStream final : public korvane_vst::testing::Uncounted<v::IBStream> {
public:
    explicit LayersStream(std::uint64_t size)
        : size_(size), count_((size - HEAD.size() - TAIL.size() + 1) / 2) {}

    std::uint64_t taken = 0;
    std::uint64_t layers() const { return count_; }

    v::tresult read(void* buffer, v::int32 n, v::int32* got) noexcept override {
        auto* out = static_cast<char*>(buffer);
        v::int32 k = 0;
        for (; k < n && taken < size_; ++k, ++taken) out[k] = at(taken);
        if (got != nullptr) *got = k;
        return v::kResultOk;
    }
    v::tresult write(void*, v::int32, v::int32*) noexcept override { return v::kResultFalse; }
    v::tresult seek(v::int64, v::int32, v::int64*) noexcept override { return v::kNotImplemented; }
    v::tresult tell(v::int64*) noexcept override { return v::kNotImplemented; }

private:
    static constexpr std::string_view HEAD = R"({"layers":[)";
    static constexpr std::string_view TAIL = "]}";
    char at(std::uint64_t p) const {
        if (p < HEAD.size()) return HEAD[p];
        p -= HEAD.size();
        if (p < 2 * count_ - 1) return p % 2 == 0 ? '0' : ',';
        p -= 2 * count_ - 1;
        return p < TAIL.size() ? TAIL[p] : ' ';
    }
    std::uint64_t size_, count_;
};

// The host's state is read only up to a preset's bound: a state at the bound is taken whole, one
// just over it or of 64 MiB is refused (and so kept nowhere) once the bound is passed, the rest
// left unread; each in little time and memory.
TEST(InstrumentState, AStateIsReadOnlyUpToAPresetsBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double QUICK_SECONDS = 6;
    constexpr long LIMIT_KB = 400 * 1024;
#else
    constexpr double QUICK_SECONDS = 2;
    constexpr long LIMIT_KB = 200 * 1024;
#endif
    const std::uint64_t bound = korvane::LARGEST_PRESET;
    const struct {
        std::uint64_t size;
        bool taken;
    } cases[] = {{bound, true}, {bound + 1, false}, {64u << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto run = korvane_test::measured_in_child([&] {
            Instrument in;
            LayersStream stream(c.size);
            const auto result = in->set_component_state(&stream);
            return std::to_string(result) + " " + std::to_string(stream.taken);
        });
        ASSERT_TRUE(run.finished);
        if (c.taken) {
            EXPECT_EQ(run.said, std::to_string(v::kResultOk) + " " + std::to_string(c.size));
            EXPECT_GT(LayersStream(c.size).layers(), 60000u);  // the bound's worst, read whole
        } else {
            ASSERT_TRUE(run.said.starts_with(std::to_string(v::kResultFalse) + " ")) << run.said;
            EXPECT_LE(std::stoull(run.said.substr(run.said.find(' ') + 1)), bound + 4096);
        }
        EXPECT_LT(run.seconds, QUICK_SECONDS);
        EXPECT_LT(run.grown_kb, LIMIT_KB);
    }
}

TEST(InstrumentState, LoadedStateRoundTripsAndIsNotAnEdit) {
    Instrument in;
    ASSERT_EQ(in.setup(48000.0), v::kResultOk);
    ASSERT_EQ(give_state(in, R"({"layers":[{"slot":"A"},{"slot":"D","channels":[2,3]}],"room":"D","sliders":1})"),
              v::kResultOk);
    const std::string own = state_of(in);
    EXPECT_NE(own.find(R"("channels":[2,3])"), std::string::npos);
    EXPECT_NE(own.find(R"("room":"D","sliders":1,)"), std::string::npos);
    {
        std::lock_guard guard(in->kept()->lock);
        EXPECT_EQ(in->kept()->kept->hash, korvane_vst::told_of(own));
    }
    ASSERT_EQ(give_state(in, own), v::kResultOk);
    EXPECT_EQ(state_of(in), own);
    EXPECT_EQ(in.log.count(), 1u);  // loads go into the running application
}

TEST(InstrumentState, TerminateDropsEverythingAndTheNextBuildStartsAfresh) {
    Instrument in;
    ASSERT_EQ(in.setup(48000.0), v::kResultOk);
    ASSERT_EQ(give_state(in, R"({"layers":[{"slot":"C"}]})"), v::kResultOk);
    EXPECT_EQ(in->terminate(), v::kResultOk);
    EXPECT_EQ(in->getLatencySamples(), 0u);
    EXPECT_FALSE(in.host_line());
    ASSERT_EQ(in->setActive(true), v::kResultOk);
    ASSERT_EQ(in.log.kept.size(), 2u);
    EXPECT_EQ(in.log.kept[1], std::nullopt);  // a loaded state is not kept past terminate

    // A state still pending is.
    EXPECT_EQ(in->terminate(), v::kResultOk);
    ASSERT_EQ(give_state(in, R"({"layers":[{"slot":"C"}]})"), v::kResultOk);
    EXPECT_EQ(in->terminate(), v::kResultOk);
    ASSERT_EQ(in->setActive(true), v::kResultOk);
    EXPECT_EQ(in.log.kept.back(), R"({"layers":[{"slot":"C"}]})");
}

TEST(InstrumentState, AFailedBuildKeepsTheHostsStateForTheNext) {
    Instrument in;
    const std::string kept = R"({"layers":[{"slot":"B"}]})";
    ASSERT_EQ(give_state(in, kept), v::kResultOk);
    in.log.fail = "no engine";
    EXPECT_EQ(in.setup(48000.0), v::kResultFalse);
    EXPECT_EQ(in->setActive(true), v::kResultFalse);
    EXPECT_EQ(in->getLatencySamples(), 0u);
    in.log.fail.reset();
    ASSERT_EQ(in->setActive(true), v::kResultOk);
    ASSERT_EQ(in.log.kept.size(), 3u);
    for (const auto& given : in.log.kept) EXPECT_EQ(given, kept);
    EXPECT_NE(state_of(in).find(R"("slot":"B")"), std::string::npos);

    // A failed rebuild for a new rate leaves the running application as it was.
    in.log.fail = "no engine";
    EXPECT_EQ(in.setup(44100.0), v::kResultFalse);
    EXPECT_EQ(in->getLatencySamples(), 720u);
    EXPECT_EQ(in.host_line(), "a host that did not give its name, 48000 Hz, largest block 512");
}

}  // namespace

namespace {

// The module's "home.txt" sits two folders above the module, in Resources; in these tests the
// module's code is in the test program, so that is two folders above the program.
class HomeRule : public ::testing::Test {
protected:
    void SetUp() override {
        resources = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "Resources";
        ASSERT_FALSE(std::filesystem::exists(resources)) << "a Resources folder is in the way: " << resources;
        std::filesystem::create_directories(resources);
        const char* set = std::getenv("KORVANE_HOME");
        if (set != nullptr) saved = set;
    }
    void TearDown() override {
        std::filesystem::remove_all(resources);
        if (saved) {
            ::setenv("KORVANE_HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("KORVANE_HOME");
        }
    }
    std::optional<std::filesystem::path> home_of_a_build() {
        Instrument in;
        EXPECT_EQ(in->setActive(true), v::kResultOk);
        return in.log.homes.at(0);
    }

    std::filesystem::path resources;
    std::optional<std::string> saved;
    korvane_test::TempFolder folder{"home-rule"};
};

TEST_F(HomeRule, TheBundlesHomeTextThenTheEnvironment) {
    ::setenv("KORVANE_HOME", "/not/checked", 1);
    std::ofstream(resources / "home.txt") << "  " << folder.path().string() << "\n   ";
    EXPECT_EQ(home_of_a_build(), folder.path());

    const struct {
        std::string text;
    } falls_through[] = {{(folder.path() / "missing").string()}, {"/etc/hostname"}, {"\xff\xfe"}, {"   "}};
    for (const auto& c : falls_through) {
        std::ofstream(resources / "home.txt", std::ios::trunc) << c.text;
        EXPECT_EQ(home_of_a_build(), std::filesystem::path("/not/checked")) << c.text;
    }
    std::filesystem::remove(resources / "home.txt");
    EXPECT_EQ(home_of_a_build(), std::filesystem::path("/not/checked"));
}

}  // namespace
