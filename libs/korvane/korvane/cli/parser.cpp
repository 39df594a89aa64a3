/*
 * Turns a command line into `Matches`, or into a `Stop` that carries the text and status to end
 * with. `parse` picks the subcommand, or wraps the program's own arguments as one, and hands the
 * remaining tokens to a `SubParser`. That walks them once, left to right, sending each to the
 * long, short or positional handler; values all end in `store`, which runs the reader. Checks
 * between arguments wait until the last token is read, and defaults are filled in after those
 * checks. The help and usage builders work from the same `Arg` tables, so what is shown follows
 * what is accepted.
 */
#include "korvane/cli/parser.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvane_base/quoted_text.hpp"

namespace korvane::cli {
namespace {

// Typed text shown inside a message: readable whatever bytes were given, and no longer than a
// quote may be however long the argument.
std::string shown(std::string_view text) { return korvane_base::quoted_text(text); }

// A lone "-" is not an option, so it can be a positional or a separate value; "-5" does count as
// one.
bool looks_like_option(std::string_view token) { return token.size() > 1 && token.front() == '-'; }

// Options without a long name are passed over, so the empty name in "--=x" cannot match one of
// them. The pointer refers into `sub.args` and is null when nothing matches.
const Arg* find_long(const Subcommand& sub, std::string_view name) {
    for (const Arg& a : sub.args)
        if (a.kind != Kind::positional && !a.long_name.empty() && a.long_name == name) return &a;
    return nullptr;
}

const Arg* find_short(const Subcommand& sub, char c) {
    for (const Arg& a : sub.args)
        if (a.kind != Kind::positional && a.short_name == c) return &a;
    return nullptr;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// Required gives "<INPUT>", optional "[INPUT]", and a repeated one gets "..." after the bracket,
// as in "<INPUT>...".
std::string positional_usage(const Arg& a) {
    std::string name = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
    return a.repeated ? name + "..." : name;
}

// The left column of an option in the help: "-o, --output <OUTPUT>", "    --json".
std::string option_column(const Arg& a) {
    // Without a short name, four spaces stand where "-o, " would be, so that the long names line
    // up.
    std::string left = a.short_name ? fmt::format("-{}", a.short_name) : std::string();
    if (!a.long_name.empty()) left += (a.short_name ? ", --" : "    --") + a.long_name;
    if (a.kind == Kind::option) left += " <" + a.value_name + ">";
    return left;
}

// Notes follow the help text, each after a space; when the help is empty the first note starts the
// column, as in "[default: 3] [possible values: 1, 3]".
std::string help_column(const Arg& a) {
    std::string text = a.help;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    if (a.default_text) add("[default: " + *a.default_text + "]");
    if (!a.possible_values.empty()) add("[possible values: " + join(a.possible_values, ", ") + "]");
    return text;
}

void table(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    // The widest left cell sets the column: with "-o, --output <OUTPUT>" (21 characters) beside "
    // --json" (10), the second is padded by 11, then two spaces come before the help. A row with
    // no right cell is written without padding, which leaves no trailing blanks.
    std::size_t width = 0;
    for (const auto& [left, _] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
        if (right.empty())
            out += fmt::format("  {}\n", left);
        else
            out += fmt::format("  {:<{}}  {}\n", left, width, right);
    }
}

// The state of one subcommand's parse.
class SubParser {
public:
    // `top_level`: the program's own arguments, with its version flags, not a subcommand's.
    SubParser(const Program& program, const Subcommand& sub, bool top_level = false)
        : program_(program), sub_(sub), top_level_(top_level) {
        matches_.subcommand = sub.name;
    }

    // Runs once per parser, since the matches are moved out at the end. The first problem met in
    // token order wins; the checks after the loop see the whole line.
    std::expected<Matches, Stop> run(std::span<const std::string> tokens) {
        std::size_t i = 0;
        bool only_positionals = false;
        while (i < tokens.size()) {
            // The index moves on before the token is handled, so the handlers receive it pointing
            // at the next token, which `take` may consume as a value.
            const std::string& token = tokens[i++];
            std::optional<Stop> stop;
            // Only the first "--" is a separator and is dropped; once the switch is set, a further
            // "--" or a token such as "-x" is stored as a positional.
            if (!only_positionals && token == "--") {
                only_positionals = true;
                continue;
            }
            if (!only_positionals && token.starts_with("--"))
                stop = long_option(token, tokens, i);
            else if (!only_positionals && looks_like_option(token))
                stop = short_options(token, tokens, i);
            else
                stop = positional(token);
            if (stop) return std::unexpected(std::move(*stop));
        }
        // Conflicts and requirements are checked before defaults are added, so a default cannot
        // satisfy another option's requirement. The conflict check looks only at what was typed.
        if (auto stop = check_conflicts()) return std::unexpected(std::move(*stop));
        if (auto stop = check_requirements()) return std::unexpected(std::move(*stop));
        // Also ahead of the defaults: an argument marked required must be typed even if it has a
        // default text.
        for (const Arg& a : sub_.args)
            if (a.required && !matches_.has(a.id))
                return std::unexpected(error("the following required argument was not provided: " + a.id));
        for (const Arg& a : sub_.args) {
            if (matches_.has(a.id) || !a.default_text) continue;
            // A default goes through the same reader as typed text, so both yield the same type.
            // It is not recorded with `add_typed`, which is how `typed` can tell the two apart.
            auto value = a.reader(*a.default_text);
            // No user input can cause this; the definition itself is at fault, so it is fatal and
            // not a usage error.
            if (!value) korvane_base::fatal("a command-line default its reader refuses: " + a.id);
            matches_.add(a.id, std::move(*value));
        }
        return std::move(matches_);
    }

private:
    const Subcommand* shown_sub() const { return top_level_ ? nullptr : &sub_; }

    Stop error(std::string_view message) const { return usage_error(program_, shown_sub(), message); }

    // Help and version travel the same way as errors, as a `Stop` that ends the parse, but with
    // status 0 and for the standard output.
    std::optional<Stop> help() const { return Stop{0, true, help_text(program_, shown_sub())}; }

    std::optional<Stop> version() const { return Stop{0, true, program_.name + " " + program_.version + "\n"}; }

    std::optional<Stop> long_option(const std::string& token, std::span<const std::string> tokens, std::size_t& i) {
        std::string_view body = std::string_view(token).substr(2);
        std::optional<std::string_view> attached;
        // Splits at the first "=", so "--name=a=b" gives the name "name" and the value "a=b".
        // "--name=" attaches an empty value, which is not the same as none: the next token is then
        // left alone.
        if (auto eq = body.find('='); eq != std::string_view::npos) {
            attached = body.substr(eq + 1);
            body = body.substr(0, eq);
        }
        // An option the definition itself calls "help" takes precedence over the built-in one;
        // "version" below follows the same rule.
        if (body == "help" && !find_long(sub_, body)) {
            if (attached) return error(fmt::format("unexpected value '{}' for '--help' found; no more were expected", shown(*attached)));
            return help();
        }
        // Within a subcommand "--version" is not built in and falls through to the ordinary
        // lookup.
        if (top_level_ && body == "version" && !find_long(sub_, body)) {
            if (attached) return error(fmt::format("unexpected value '{}' for '--version' found; no more were expected", shown(*attached)));
            return version();
        }
        const Arg* arg = find_long(sub_, body);
        if (!arg) return error(fmt::format("unexpected argument '--{}' found", shown(body)));
        return take(*arg, attached, tokens, i);
    }

    // Reads a cluster from left to right: flags may be joined, and the first option that takes a
    // value claims the rest of the token. With a flag `j` and an option `o`, "-joout" sets `j` and
    // gives `o` the value "out".
    std::optional<Stop> short_options(const std::string& token, std::span<const std::string> tokens, std::size_t& i) {
        for (std::size_t k = 1; k < token.size(); ++k) {
            const char c = token[k];
            const Arg* arg = find_short(sub_, c);
            // The built-in letters apply only where the definition has not claimed them. Help
            // inside a cluster stops the parse there, after the flags before it were taken.
            if (!arg) {
                if (c == 'h') return help();
                if (c == 'V' && top_level_) return version();
                return error(fmt::format("unexpected argument '-{}' found", shown(std::string_view(&c, 1))));
            }
            if (arg->kind == Kind::flag) {
                // Without this test the "=" in "-j=1" would be looked up as the next flag and
                // reported as an unknown argument.
                if (k + 1 < token.size() && token[k + 1] == '=')
                    return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                             shown(std::string_view(token).substr(k + 2)), display_name(*arg)));
                if (auto stop = take(*arg, std::nullopt, tokens, i)) return stop;
                continue;
            }
            std::optional<std::string_view> attached;
            // "-oOUT" and "-o=OUT" both attach "OUT", as only one leading "=" is removed; "-o="
            // attaches an empty value, and a bare "-o" attaches nothing, which sends `take` to the
            // next token.
            if (k + 1 < token.size()) {
                std::string_view rest = std::string_view(token).substr(k + 1);
                if (rest.front() == '=') rest.remove_prefix(1);
                attached = rest;
            }
            return take(*arg, attached, tokens, i);
        }
        return std::nullopt;
    }

    // Fills positionals in declaration order. One that is not repeated is passed over once it has
    // a value, while a repeated one keeps accepting: with INPUT and then a repeated FILE, "a b c"
    // gives INPUT "a" and FILE "b" and "c".
    std::optional<Stop> positional(const std::string& token) {
        for (const Arg& a : sub_.args) {
            if (a.kind != Kind::positional) continue;
            if (matches_.has(a.id) && !a.repeated) continue;
            return store(a, token);
        }
        return error(fmt::format("unexpected argument '{}' found", shown(token)));
    }

    // One occurrence of an option or flag, with its value attached or in the next token.
    std::optional<Stop> take(const Arg& arg, std::optional<std::string_view> attached, std::span<const std::string> tokens,
                             std::size_t& i) {
        // Defaults are not in the matches yet, so a value found here was typed earlier on the
        // line.
        if (matches_.has(arg.id) && !arg.repeated)
            return error(fmt::format("the argument '{}' cannot be used multiple times", display_name(arg)));
        if (arg.kind == Kind::flag) {
            if (attached)
                return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", shown(*attached),
                                         display_name(arg)));
            // The repetition test above does not stop a repeated flag, which is listed here once
            // for each time it occurs.
            given_.push_back(&arg);
            matches_.add(arg.id, true);
            matches_.add_typed(arg.id, "");
            return std::nullopt;
        }
        // An attached value skips the test for a leading "-", since it cannot be mistaken for
        // another option.
        if (attached) return store(arg, *attached);
        if (i >= tokens.size())
            return error(fmt::format("a value is required for '{}' but none was supplied", display_name(arg)));
        const std::string& next = tokens[i];
        // Keeps "--output --json" from taking "--json" as the output. With `hyphen_values` set,
        // whatever token comes next is accepted, even one that names an option.
        if (looks_like_option(next) && !arg.hyphen_values)
            return error(fmt::format("a value is required for '{}' but none was supplied; to give one that begins with "
                                     "'-', write it attached: '{}={}'",
                                     display_name(arg), arg.long_name.empty() ? display_name(arg) : "--" + arg.long_name,
                                     shown(next)));
        // `i` is the index of the loop in `run`; moving it here keeps the value from being parsed
        // again as a token of its own.
        ++i;
        return store(arg, next);
    }

    // Common end for options and positionals. The text must first equal one of the possible values
    // exactly, if there are any, and then pass the reader; nothing is recorded unless both accept
    // it.
    std::optional<Stop> store(const Arg& arg, std::string_view text) {
        if (!arg.possible_values.empty() &&
            std::find(arg.possible_values.begin(), arg.possible_values.end(), text) == arg.possible_values.end())
            return error(fmt::format("invalid value '{}' for '{}': it is none of them [possible values: {}]", shown(text),
                                     display_name(arg), join(arg.possible_values, ", ")));
        auto value = arg.reader(text);
        if (!value) return error(fmt::format("invalid value '{}' for '{}': {}", shown(text), display_name(arg), value.error()));
        // Has to come before `add`, after which `has` is true: this way an option given several
        // times is listed once, at its first place.
        if (!matches_.has(arg.id)) given_.push_back(&arg);
        matches_.add(arg.id, std::move(*value));
        matches_.add_typed(arg.id, std::string(text));
        return std::nullopt;
    }

    // In command-line order: the first option given without one it needs.
    std::optional<Stop> check_requirements() const {
        for (const Arg* a : given_)
            for (const std::string& needed : a->requires_ids) {
                if (matches_.has(needed)) continue;
                // Finds the needed argument's definition so that the message can show it as the
                // user would type it; an id with no definition is shown as it is.
                auto it = std::find_if(sub_.args.begin(), sub_.args.end(), [&](const Arg& b) { return b.id == needed; });
                const std::string name = it == sub_.args.end() ? needed : display_name(*it);
                return error(fmt::format("the argument '{}' cannot be used without '{}'", display_name(*a), name));
            }
        return std::nullopt;
    }

    // In command-line order: the first option given that conflicts with another one given.
    std::optional<Stop> check_conflicts() const {
        // Declaring the conflict on one of the two arguments is enough, because both lists are
        // searched.
        auto conflict = [](const Arg& a, const Arg& b) {
            return std::find(a.conflicts.begin(), a.conflicts.end(), b.id) != a.conflicts.end() ||
                   std::find(b.conflicts.begin(), b.conflicts.end(), a.id) != b.conflicts.end();
        };
        for (const Arg* a : given_)
            for (const Arg* b : given_)
                if (a != b && conflict(*a, *b))
                    return error(fmt::format("the argument '{}' cannot be used with '{}'", display_name(*a), display_name(*b)));
        return std::nullopt;
    }

    const Program& program_;
    // Held by reference, and `given_` points into its `args`: the subcommand has to outlive the
    // parser and its argument list must not change meanwhile.
    const Subcommand& sub_;
    bool top_level_ = false;
    Matches matches_;
    std::vector<const Arg*> given_;  // first occurrences, in command-line order
};

}  // namespace

// The name must match in full; a shortened one is not found. The pointer refers into `subcommands`
// and holds only while that vector is unchanged.
const Subcommand* Program::find(std::string_view name) const noexcept {
    for (const Subcommand& s : subcommands)
        if (s.name == name) return &s;
    return nullptr;
}

std::string display_name(const Arg& arg) {
    if (arg.kind == Kind::positional) return positional_usage(arg);
    if (!arg.long_name.empty()) return "--" + arg.long_name;
    return fmt::format("-{}", arg.short_name);
}

namespace {

// `out` comes in as the program part and is extended: required options are spelled out after
// "[OPTIONS]", then the positionals in declaration order, as in "korvane-cli room [OPTIONS]
// --output <OUTPUT>".
std::string arguments_usage(std::string out, const std::vector<Arg>& args) {
    out += " [OPTIONS]";
    for (const Arg& a : args)
        if (a.required && a.kind == Kind::option) out += " --" + a.long_name + " <" + a.value_name + ">";
    for (const Arg& a : args)
        if (a.kind == Kind::positional) out += " " + positional_usage(a);
    return out;
}

// The arguments and options of one set of arguments, then the parser's own flags.
void arguments_help(std::string& out, const std::vector<Arg>& args,
                    const std::vector<std::pair<std::string, std::string>>& own_flags) {
    std::vector<std::pair<std::string, std::string>> positionals, options;
    for (const Arg& a : args) {
        if (a.kind == Kind::positional)
            positionals.emplace_back(positional_usage(a), help_column(a));
        else
            options.emplace_back(option_column(a), help_column(a));
    }
    // The built-in flags go in before the table is laid out, so they are last in it and share its
    // column width.
    options.insert(options.end(), own_flags.begin(), own_flags.end());
    if (!positionals.empty()) {
        out += "\nArguments:\n";
        table(out, positionals);
    }
    out += "\nOptions:\n";
    table(out, options);
}

}  // namespace

std::string usage(const Program& program, const Subcommand* sub) {
    // A null `sub` has two meanings: the whole program when it has no subcommands, and otherwise
    // the level at which a command is still to be chosen.
    if (!sub && program.subcommands.empty()) return arguments_usage(program.usage_name, program.args);
    if (!sub) return program.usage_name + " <COMMAND>";
    return arguments_usage(program.usage_name + " " + sub->name, sub->args);
}

std::string help_text(const Program& program, const Subcommand* sub) {
    std::string out;
    if (!sub && program.subcommands.empty()) {
        out = program.about + "\n\nUsage: " + usage(program, nullptr) + "\n";
        arguments_help(out, program.args, {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
        return out;
    }
    if (!sub) {
        out = program.about + "\n\nUsage: " + usage(program, nullptr) + "\n\nCommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Subcommand& s : program.subcommands) rows.emplace_back(s.name, s.about);
        rows.emplace_back("help", "Print this message or the help of the given subcommand(s)");
        table(out, rows);
        out += "\nOptions:\n";
        table(out, {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
        return out;
    }
    out = sub->about + "\n\nUsage: " + usage(program, sub) + "\n";
    arguments_help(out, sub->args, {{"-h, --help", "Print help"}});
    return out;
}

// The usage line is for `sub` when one is given, so a mistake within a subcommand is answered with
// that subcommand's own arguments.
Stop usage_error(const Program& program, const Subcommand* sub, std::string_view message) {
    return Stop{2, false,
                fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage(program, sub))};
}

std::expected<Matches, Stop> parse(const Program& program, std::span<const std::string> args) {
    if (program.subcommands.empty()) {
        // A nameless subcommand lets the same parser serve a program without any. It lives until
        // `run` has returned, and the matches handed back hold no pointer into it.
        const Subcommand own{"", program.about, program.args};
        return SubParser(program, own, true).run(args);
    }
    // Prints the same screen as "--help", but as a failure: status 2 and not for the standard
    // output.
    if (args.empty()) return std::unexpected(Stop{2, false, help_text(program, nullptr)});
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& token = args[i++];
        if (token == "-h" || token == "--help") return std::unexpected(Stop{0, true, help_text(program, nullptr)});
        if (token == "-V" || token == "--version")
            return std::unexpected(Stop{0, true, program.name + " " + program.version + "\n"});
        // The token after "--" is taken as the subcommand's name even if it is "help" or begins
        // with "-". The separator is used up here, so the subcommand's own options are still
        // recognised after the name.
        if (token == "--") {
            if (i == args.size()) break;
            const std::string& name = args[i++];
            const Subcommand* sub = program.find(name);
            if (!sub)
                return std::unexpected(usage_error(program, nullptr, fmt::format("the subcommand '{}' wasn't recognized", shown(name))));
            return SubParser(program, *sub).run(args.subspan(i));
        }
        if (looks_like_option(token))
            return std::unexpected(usage_error(program, nullptr, fmt::format("unexpected argument '{}' found", shown(token))));
        // Tested before the subcommands are searched, so plain "help" means this built-in one. It
        // accepts at most one name: "help room" shows that screen, and a further word is refused.
        if (token == "help") {
            if (i == args.size()) return std::unexpected(Stop{0, true, help_text(program, nullptr)});
            const std::string& name = args[i++];
            const Subcommand* sub = program.find(name);
            if (!sub)
                return std::unexpected(usage_error(program, nullptr, fmt::format("the subcommand '{}' wasn't recognized", shown(name))));
            if (i < args.size())
                return std::unexpected(usage_error(program, nullptr, fmt::format("unexpected argument '{}' found", shown(args[i]))));
            return std::unexpected(Stop{0, true, help_text(program, sub)});
        }
        const Subcommand* sub = program.find(token);
        if (!sub)
            return std::unexpected(usage_error(program, nullptr, fmt::format("the subcommand '{}' wasn't recognized", shown(token))));
        // Everything after the name belongs to the subcommand, so "-h" there shows the
        // subcommand's help and not the program's.
        return SubParser(program, *sub).run(args.subspan(i));
    }
    // Reached when the whole line is a single "--", since the other paths through the loop return.
    return std::unexpected(usage_error(program, nullptr, "a subcommand is required but one was not provided"));
}

}  // namespace korvane::cli
