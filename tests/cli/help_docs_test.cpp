#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "korvane/cli/definition.hpp"
#include "korvane/cli/parser.hpp"
#include "korvane/desktop/window_cli.hpp"
#include "korvane/osc/ask.hpp"
#include "korvane_base/read_file.hpp"
#include "support/built_paths.hpp"

namespace {

const std::filesystem::path SOURCE(KORVANE_SOURCE_DIR);

// Every help screen a user can ask for: the tool's, each subcommand's as `help <name>` gives it,
// and the desktop program's.
std::vector<std::pair<std::string, std::string>> help_screens() {
    std::vector<std::pair<std::string, std::string>> screens;
    auto asked = [&](const korvane::cli::Program& program, std::vector<std::string> args, std::string label) {
        auto parsed = korvane::cli::parse(program, args);
        EXPECT_FALSE(parsed.has_value()) << label;
        if (!parsed) screens.emplace_back(std::move(label), parsed.error().text);
    };
    const auto tool = korvane::cli::tool_definition("korvane-cli");
    asked(tool, {"--help"}, "korvane-cli --help");
    for (const auto& sub : tool.subcommands) asked(tool, {"help", sub.name}, "korvane-cli help " + sub.name);
    auto desktop = korvane::WindowCli::read(std::vector<std::string>{"Korvane", "--help"});
    EXPECT_FALSE(desktop.has_value());
    if (!desktop) screens.emplace_back("Korvane --help", desktop.error().text);
    return screens;
}

// The words of a text that name a place by a relative path ("docs/osc.md", "tools/x"), with the
// brackets and punctuation around them taken off. OSC addresses start with a slash and are no
// paths of the tree.
std::vector<std::string> path_words(const std::string& text) {
    std::vector<std::string> words;
    static const std::regex word(R"([^\s()\[\],;"“”']+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        std::string w = it->str();
        while (!w.empty() && (w.back() == '.' || w.back() == ':')) w.pop_back();
        if (w.find('/') == std::string::npos || w.front() == '/') continue;
        words.push_back(w);
    }
    return words;
}

TEST(HelpTexts, NameOnlyFilesThatAreInTheTree) {
    const auto screens = help_screens();
    ASSERT_EQ(screens.size(), korvane::cli::tool_definition("korvane-cli").subcommands.size() + 2);
    std::set<std::string> named;
    for (const auto& [label, text] : screens) {
        for (const auto& w : path_words(text)) {
            named.insert(w);
            // The video box's folders are in the user's Documents folder, not in the tree.
            if (w.starts_with("Documents/")) continue;
            EXPECT_TRUE(std::filesystem::exists(SOURCE / w)) << label << " names " << w << ", which is not in the tree";
        }
    }
    // The OSC documentation is named by both programs' --osc-in.
    EXPECT_TRUE(named.contains("docs/osc.md"));
}

// The addresses of the first column of the table under `heading` in the OSC documentation.
std::vector<std::string> table_addresses(const std::string& doc, const std::string& heading) {
    const auto start = doc.find("\n## " + heading + "\n");
    EXPECT_NE(start, std::string::npos) << heading;
    if (start == std::string::npos) return {};
    const auto end = doc.find("\n## ", start + 1);
    const std::string section = doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> found;
    static const std::regex row(R"(\n\| `(/qx/[a-z_]+)` \|)");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

TEST(OscDocument, AgreesWithTheDispatcherBothWays) {
    const auto doc = korvane_base::read_file(SOURCE / "docs" / "osc.md");
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> known;
    for (const auto a : korvane::osc::addresses()) known.emplace_back(a);
    auto documented = table_addresses(*doc, "Messages");
    std::sort(documented.begin(), documented.end());
    EXPECT_EQ(documented, known) << "the messages table and the addresses the dispatcher answers differ";

    // Every other address the document names is one the program sends: a string of the sources.
    std::set<std::string> sent;
    static const std::regex quoted(R"x("(/qx/[a-z_]+)")x");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE / "libs")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const auto text = korvane_base::read_file(entry.path());
        if (!text || text->find("\"/qx/") == std::string::npos) continue;
        for (auto it = std::sregex_iterator(text->begin(), text->end(), quoted); it != std::sregex_iterator(); ++it)
            sent.insert((*it)[1]);
    }
    const auto replies = table_addresses(*doc, "Replies");
    EXPECT_FALSE(replies.empty());
    static const std::regex any(R"(/qx/[a-z_]+)");
    for (auto it = std::sregex_iterator(doc->begin(), doc->end(), any); it != std::sregex_iterator(); ++it) {
        const std::string address = it->str();
        const bool answered = std::find(known.begin(), known.end(), address) != known.end();
        EXPECT_TRUE(answered || sent.contains(address)) << address << " is neither answered nor sent";
    }
    for (const auto& reply : replies) EXPECT_TRUE(sent.contains(reply)) << reply << " is never sent";
}

}  // namespace
