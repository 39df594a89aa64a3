#pragma once
#include <any>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_base/fatal.hpp"

// A small declarative command-line parser: a program of subcommands, each with long and short
// options, flags and positionals. Each value goes through its option's reader while the line is
// parsed, so a refused value is a usage error with the reader's reason, before any command runs.
// A program is either a set of subcommands (the tool) or one set of arguments at the top level
// (the desktop program). Help, version and usage errors come back as a `Stop` (the text and the
// exit status); nothing here prints or exits. Runs on the main thread at start-up; allocates
// freely.
namespace korvane::cli {

// Reads one value as typed: the value (of the type the extraction asks for) or the reason it is
// refused.
using Reader = std::function<std::expected<std::any, std::string>(std::string_view text)>;

enum class Kind {
    flag,        // --json: present or not, no value
    option,      // --rate RATE, --rate=RATE, -o OUTPUT, -oOUTPUT
    positional,  // INPUT, in declaration order
};

struct Arg {
    std::string id{};         // what the extraction reads it by
    Kind kind = Kind::option;
    std::string long_name{};  // without the dashes
    char short_name = 0;      // 0: none
    std::string value_name{}; // shown as <VALUE_NAME>
    std::string help{};       // one line; may be empty
    Reader reader{};          // options and positionals; flags have none
    bool required = false;
    bool repeated = false;    // an option given several times, or a positional taking the rest
    // A separate value may begin with '-' (negative numbers). Every option takes an attached
    // one (--max-tail=-5).
    bool hyphen_values = false;
    std::optional<std::string> default_text{};  // read as if typed when the option is absent
    std::vector<std::string> possible_values{}; // the only texts accepted, when not empty
    std::vector<std::string> conflicts{};       // ids of options that may not be given with it
    std::vector<std::string> requires_ids{};    // ids of options that must be given with it
};

struct Subcommand {
    std::string name;
    std::string about;  // the one-line text
    std::vector<Arg> args;
};

struct Program {
    std::string name;        // in the version line
    std::string usage_name;  // in usage lines: the program as it was started
    std::string version;
    std::string about;
    std::vector<Subcommand> subcommands;
    // The arguments of a program without subcommands, in help order.
    std::vector<Arg> args;

    const Subcommand* find(std::string_view name) const noexcept;
};

// Where parsing ended when no command is to run: the whole text for one stream and the status.
struct Stop {
    int status = 0;
    bool to_stdout = false;
    std::string text;
};

// The values of one parsed subcommand by identifier, defaults filled in.
class Matches {
public:
    std::string subcommand;

    void add(const std::string& id, std::any value) { values_[id].push_back(std::move(value)); }
    bool has(std::string_view id) const { return values_.find(id) != values_.end(); }

    // Keeps the text of an occurrence on the command line itself (not a default filled in).
    void add_typed(const std::string& id, std::string text) { typed_[id].push_back(std::move(text)); }
    // The first value of an option exactly as typed; nothing when it came from its default or
    // was not given. A flag given reads as the empty text.
    std::optional<std::string> typed(std::string_view id) const {
        auto it = typed_.find(id);
        if (it == typed_.end()) return std::nullopt;
        return it->second.front();
    }

    // The single value of an option or its default; nothing when absent. A type other than the
    // one its reader makes is a fault of the program.
    template <class T>
    std::optional<T> one(std::string_view id) const {
        auto it = values_.find(id);
        if (it == values_.end()) return std::nullopt;
        return cast<T>(it->second.front(), id);
    }

    // Every value given, in command-line order.
    template <class T>
    std::vector<T> all(std::string_view id) const {
        std::vector<T> out;
        if (auto it = values_.find(id); it != values_.end())
            for (const auto& v : it->second) out.push_back(cast<T>(v, id));
        return out;
    }

    bool flag(std::string_view id) const { return has(id); }

private:
    template <class T>
    static T cast(const std::any& v, std::string_view id) {
        const T* p = std::any_cast<T>(&v);
        if (!p) korvane_base::fatal("command-line value of the wrong type: " + std::string(id));
        return *p;
    }

    std::map<std::string, std::vector<std::any>, std::less<>> values_;
    std::map<std::string, std::vector<std::string>, std::less<>> typed_;
};

// Parses the arguments after the program's own: a subcommand with its values, or where to stop
// (help and version with status 0; the help on the error stream with status 2 when a program of
// subcommands gets no arguments at all; usage errors with status 2). A program without
// subcommands takes its own arguments, "-h"/"--help" and "-V"/"--version"; no arguments is a
// parse with every default.
std::expected<Matches, Stop> parse(const Program& program, std::span<const std::string> args);

// The help screens: the program's when `sub` is null, else the subcommand's. The program's
// screen of a program without subcommands lists its arguments.
std::string help_text(const Program& program, const Subcommand* sub);

// The usage line's tail: "korvane-cli <COMMAND>" or "korvane-cli room [OPTIONS] --output <OUTPUT>".
std::string usage(const Program& program, const Subcommand* sub);

// A usage error as printed: "error: " and the sentence, the usage line and the pointer to the
// help; status 2 on the error stream.
Stop usage_error(const Program& program, const Subcommand* sub, std::string_view message);

// How an argument is named in messages: "--rate", "-o" without a long name, "<INPUT>".
std::string display_name(const Arg& arg);

}  // namespace korvane::cli
