#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "piano_engine/measured/source.hpp"
#include "piano_engine/ping/ping.hpp"
#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"

using namespace piano_engine;

namespace {

namespace fs = std::filesystem;

class Files : public testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() /
                   ("piano-tables-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(std::string_view name, std::string_view bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

measured::VariableLookup lookup(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Runs `body` in a child process with the variables set; the child's exit code is its answer.
// The tables are built once per process, so each case needs a fresh one: a new run of this
// program ("threadsafe"), not a copy of a process whose earlier cases may have built them. The
// child makes its own `folder` (the case runs again in it up to this point) and removes it.
template <class Body>
void in_child(std::map<std::string, std::string> vars, Body body, const fs::path& folder = {}) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
            const bool answer = body();
            if (!folder.empty()) fs::remove_all(folder);
            std::exit(answer ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

TEST_F(Files, SourceRuleFallsBackToTheEmbeddedText) {
    const std::string embedded = R"({"embedded": true})";
    const std::string good = write("good.json", "{}");
    const std::string latin1 = write("latin1.json", "{\"a\": \"\xE9\"}");
    struct Case {
        std::string name;
        std::map<std::string, std::string> vars;
        std::string text;
    };
    const Case cases[] = {
        {"unset", {}, embedded},
        {"empty path", {{"V", ""}}, embedded},
        {"no such file", {{"V", (dir / "missing.json").string()}}, embedded},
        {"a folder", {{"V", dir.string()}}, embedded},
        {"not UTF-8", {{"V", latin1}}, embedded},
        {"path not UTF-8", {{"V", good + "\xFF"}}, embedded},
        {"a file", {{"V", good}}, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(measured::document_text("V", embedded, lookup(c.vars)), c.text);
    }
}

TEST(EmbeddedTables, EveryDocumentReads) {
    EXPECT_NE(voicing::Voicing::grand(), nullptr);
    EXPECT_NE(voicing::Voicing::grand_top(), nullptr);
    EXPECT_NE(voicing::Voicing::every_key(), nullptr);
    for (auto name : {"steel", "nylon", "electric"}) EXPECT_NE(voicing::Voicing::guitar(name), nullptr) << name;
    EXPECT_EQ(voicing::Voicing::guitar("Steel"), nullptr);
    EXPECT_NE(regulate::Regulation::built_in(), nullptr);
    EXPECT_NE(regulate::Regulation::strike(), nullptr);
    EXPECT_NE(regulate::Regulation::strike_evened(), nullptr);
    EXPECT_NE(regulate::Regulation::top_level(), nullptr);
    EXPECT_NE(ring::RingTable::grands(), nullptr);
    EXPECT_NE(ring::RingTone::table(), nullptr);
    EXPECT_NE(ping::Ping::grand(), nullptr);
    EXPECT_NE(tonematch::ToneMatch::grand(), nullptr);
    EXPECT_NE(tonematch::ToneMatch::even(), nullptr);
    EXPECT_NE(residual::Residual::grand(), nullptr);
    for (auto name : {"steel", "nylon"}) {
        EXPECT_NE(residual::Residual::guitar(name), nullptr) << name;
        EXPECT_NE(residual::body_thump(name), nullptr) << name;
    }
    // Derived tables are copies: the source stays as it was.
    EXPECT_NE(voicing::Voicing::grand_clean(), voicing::Voicing::grand());
    EXPECT_EQ(voicing::Voicing::grand(), voicing::Voicing::grand());
}

TEST_F(Files, OverridesInAFreshProcess) {
    const std::string empty_object = write("empty.json", "{}");
    const std::string broken = write("broken.json", "{\"velocities\": [35,");
    const std::string latin1 = write("latin1.json", "\xE9");

    // A missing file: the embedded table.
    in_child({{"BELMIRE_REGULATION", (dir / "missing.json").string()}},
             [] { return regulate::Regulation::built_in() != nullptr; }, dir);
    // An empty object: absent, and not replaced by the embedded table.
    in_child({{"BELMIRE_REGULATION", empty_object}}, [] { return regulate::Regulation::built_in() == nullptr; }, dir);
    in_child({{"BELMIRE_STRIKE", empty_object}}, [] {
        return regulate::Regulation::strike() == nullptr && regulate::Regulation::strike_evened() == nullptr;
    }, dir);
    // An empty value, or a file that is not UTF-8: the embedded main voicing.
    in_child({{"BELMIRE_VOICING", ""}}, [] { return voicing::Voicing::grand() != nullptr; }, dir);
    in_child({{"BELMIRE_VOICING", latin1}}, [] { return voicing::Voicing::grand() != nullptr; }, dir);
    // A broken top document: the main table and its derivations stay, the top family goes.
    in_child({{"BELMIRE_VOICING_TOP", broken}}, [] {
        using voicing::Voicing;
        return Voicing::grand() && Voicing::grand_clean() && Voicing::grand_evened() &&
               Voicing::grand_clean_evened() && !Voicing::grand_top() && !Voicing::grand_top_clean() &&
               !Voicing::grand_top_evened() && !Voicing::grand_top_clean_evened();
    }, dir);
    in_child({{"BELMIRE_RING", empty_object}}, [] { return ring::RingTable::grands() == nullptr; }, dir);
    in_child({{"BELMIRE_RING_TONE", broken}}, [] { return ring::RingTone::table() == nullptr; }, dir);
    in_child({{"BELMIRE_PING", (dir / "missing.json").string()}}, [] { return ping::Ping::grand() != nullptr; }, dir);
    in_child({{"BELMIRE_TONE_EVEN", broken}}, [] {
        return tonematch::ToneMatch::even() == nullptr && tonematch::ToneMatch::grand() != nullptr;
    }, dir);
    // A variable changed after the first use changes nothing.
    in_child({}, [&] {
        const auto* first = regulate::Regulation::top_level();
        ::setenv("BELMIRE_TOP_LEVEL", empty_object.c_str(), 1);
        return first != nullptr && regulate::Regulation::top_level() == first;
    }, dir);
}

TEST(EmbeddedTables, ConcurrentFirstUseBuildsOnce) {
    in_child({}, [] {
        std::vector<const voicing::Voicing*> seen(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = voicing::Voicing::grand_top_clean_evened(); });
        for (auto& t : threads) t.join();
        return seen[0] != nullptr && std::ranges::all_of(seen, [&](auto* p) { return p == seen[0]; });
    });
}
