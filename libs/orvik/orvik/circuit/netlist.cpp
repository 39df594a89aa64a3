/*
 * Turns netlist text into numbered nodes, inputs and outputs plus a list of circuit elements.
 * Netlist::parse feeds the non-empty lines to a Parser, which picks a branch by the one-letter
 * first field and appends elements to the Netlist it is building. Nodes and inputs get their
 * number when first named, so line order fixes the numbering. Output lines are set aside and
 * become probes after the last line, when the voltage sources are known. Failures travel back as
 * text, and the first one ends the parse without a netlist.
 */
#include "orvik/circuit/netlist.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/netlist_text.hpp"
#include "korvane_base/ascii_space.hpp"
#include "korvane_base/decimal.hpp"

namespace orvik::circuit {
namespace {

namespace text = netlist_text;
using text::option;

// Signs and both cases of e count, so a run can reach past the number; parse_value then cuts it
// back.
bool in_number_run(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Folds ASCII capitals in s alone, so lower must already be in lower case.
bool lower_equal(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

double suffix_multiplier(std::string_view suffix) {
    // Must come before the switch, where "meg" would match 'm' and give 1e-3 instead of 1e6.
    if (suffix.size() >= 3 && lower_equal(suffix.substr(0, 3), "meg")) return 1e6;
    if (suffix.starts_with("\xC2\xB5")) return 1e-6;  // the micro sign
    if (suffix.empty()) return 1.0;
    // The first character alone decides, and its case matters: "100kohm" is 1e5, "5m" is 0.005 and
    // "5M" is 5e6. A letter without an entry, such as the V in "5V", leaves the number unscaled.
    switch (suffix.front()) {
        case 'f': return 1e-15;
        case 'p': return 1e-12;
        case 'n': return 1e-9;
        case 'u': return 1e-6;
        case 'm': return 1e-3;
        case 'k':
        case 'K': return 1e3;
        case 'M': return 1e6;
        case 'G': return 1e9;
        default: return 1.0;
    }
}

std::string line_error(std::string_view message, std::string_view line) {
    std::string s(message);
    s += ": ";
    s += line;
    return s;
}

// Minimum field counts by element letter; fewer never come from the system's own texts.
std::size_t min_fields(char letter) {
    // The counts include the letter and the name, and line() indexes fields on the strength of
    // them. K takes the default because transformer() bounds its own loop; the pentode's extra
    // field is tested in valve().
    switch (letter) {
        case 'R':
        case 'C':
        case 'L': return 5;
        case 'P':
        case 'X': return 6;
        case 'V':
        case 'I':
        case 'D':
        case 'T': return 4;
        case 'O': return 3;
        default: return 1;
    }
}

// Sources with the same in= name share one input number.
std::size_t input_number(Netlist& n, std::string_view name) {
    const auto it = std::find(n.inputs.begin(), n.inputs.end(), name);
    if (it != n.inputs.end()) return static_cast<std::size_t>(it - n.inputs.begin());
    n.inputs.emplace_back(name);
    return n.inputs.size() - 1;
}

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// Wiper position after the taper: the log tapers put a tenth of the travel at mid rotation.
double tapered(double x, std::string_view taper) {
    // Both pieces give 0.1 at x = 0.5, so the curve has no jump, and the upper one reaches 1.8 *
    // 0.5 + 0.1 = 1 at full travel. "rlog" mirrors this: mid rotation gives 1 - 0.1 = 0.9.
    if (taper == "log") return x < 0.5 ? 0.2 * x : 1.8 * (x - 0.5) + 0.1;
    if (taper == "rlog") {
        const double y = clamp01(1.0 - x);
        return 1.0 - (y < 0.5 ? 0.2 * y : 1.8 * (y - 0.5) + 0.1);
    }
    return x;
}

// An O line waiting for finish(); expr holds the fields after its name.
struct PendingOutput {
    std::string name;
    std::string expr;
};

// Builds one Netlist: call line() for each content line, then finish() once, then take().
class Parser {
public:
    explicit Parser(const KnobLookup& knob) : knob_(knob) {}

    // Empty on success, else the error text.
    std::optional<std::string> line(std::string_view line) {
        // The line must hold at least one field, since f[0] is read unchecked; parse skips empty
        // content for this reason.
        const auto f = text::fields_of(line);
        if (f[0].size() != 1 || std::string_view("CDIKLOPRTVX").find(f[0][0]) == std::string_view::npos)
            return line_error("an unknown element", line);
        const char letter = f[0][0];
        if (f.size() < min_fields(letter)) return line_error("a line with too few fields", line);
        switch (letter) {
            case 'R': {
                // Declarators are evaluated left to right, so a gets the lower number when both
                // nodes are new.
                const auto a = node(f[2]), b = node(f[3]);
                const auto v = parse_value(f[4]);
                if (!v) return v.error();
                // The 1e-6 ohm minimum keeps a zero resistance from dividing by zero; "0" becomes
                // 1e6 siemens.
                add(Conductance{a, b, 1.0 / std::max(*v, 1e-6)});
                return std::nullopt;
            }
            case 'C': {
                const auto a = node(f[2]), b = node(f[3]);
                const auto v = parse_value(f[4]);
                if (!v) return v.error();
                double c = *v;
                // A knob scales the capacitor by its own 0-to-1 value: a switch such as "bright".
                if (const auto k = option(f, "knob")) c *= clamp01(knob(*k));
                // A knob at 0 leaves the capacitor out altogether, though its nodes have already
                // been numbered.
                if (c > 0.0) add(Capacitor{a, b, c});
                return std::nullopt;
            }
            case 'L': {
                const auto a = node(f[2]), b = node(f[3]);
                const auto v = parse_value(f[4]);
                if (!v) return v.error();
                add(Inductor{a, b, *v});
                return std::nullopt;
            }
            case 'P': return pot(f);
            case 'K': return transformer(f);
            case 'V':
            case 'I': {
                const auto a = node(f[2]), b = node(f[3]);
                const auto in = option(f, "in");
                if (!in) return line_error("a source without in=", line);
                const auto input = input_number(n_, *in);
                if (letter == 'V') {
                    add(VoltageSource{a, b, input});
                    // Pushed together with the element, so a name's position here equals its
                    // source's rank among the voltage sources. Current::source relies on that.
                    n_.vsources.push_back(f[1]);
                } else {
                    add(CurrentSource{a, b, input});
                }
                return std::nullopt;
            }
            case 'D': {
                const auto a = node(f[2]), b = node(f[3]);
                const auto k = option(f, "k");
                if (!k) return line_error("a rectifier without k=", line);
                const auto v = parse_value(*k);
                if (!v) return v.error();
                add(Rectifier{a, b, *v});
                return std::nullopt;
            }
            case 'X': return valve(f, line);
            case 'T': {
                // A cut outside the split parser stands as a 1 mOhm wire, as it does in the
                // split parser's whole-circuit view.
                const auto a = node(f[2]), b = node(f[3]);
                add(Conductance{a, b, 1000.0});
                return std::nullopt;
            }
            case 'O': {
                std::string expr;
                // Rejoins the fields with single spaces: "O out a b" is kept as "a b", which
                // finish() splits again.
                for (std::size_t i = 2; i < f.size(); ++i) {
                    if (i > 2) expr += ' ';
                    expr += f[i];
                }
                pending_.push_back({f[1], std::move(expr)});
                return std::nullopt;
            }
            default: return line_error("an unknown element", line);
        }
    }

    // Outputs may name voltage sources on later lines, so they are resolved last.
    std::optional<std::string> finish() {
        for (auto& out : pending_) {
            const std::string_view e = out.expr;
            // For "I(V1)", five characters long, substr(2, 2) leaves "V1".
            if (e.size() >= 3 && e.starts_with("I(") && e.ends_with(")")) {
                const auto src = e.substr(2, e.size() - 3);
                const auto it = std::find(n_.vsources.begin(), n_.vsources.end(), src);
                if (it == n_.vsources.end()) return "no source " + std::string(src);
                n_.outputs.emplace_back(std::move(out.name),
                                        Current{static_cast<std::size_t>(it - n_.vsources.begin())});
            } else {
                const auto f = text::fields_of(e);
                const NodeRef plus = f.empty() ? NodeRef{} : node(f[0]);
                // A lone node is measured against ground.
                const NodeRef minus = node(f.size() > 1 ? std::string_view(f[1]) : "0");
                n_.outputs.emplace_back(std::move(out.name), Voltage{plus, minus});
            }
        }
        return std::nullopt;
    }

    // Moves the netlist out, so this must be the parser's last call.
    Netlist take() { return std::move(n_); }

private:
    NodeRef node(std::string_view name) { return Netlist::node(n_, name); }
    double knob(std::string_view name) const {
        // An empty lookup is accepted as long as the text has no knob= option.
        if (!knob_) korvane_base::fatal("orvik: a netlist with knob= options parsed without a knob lookup");
        return knob_(name);
    }
    void add(El el) { n_.els.push_back(std::move(el)); }

    std::optional<std::string> pot(const std::vector<std::string>& f) {
        const auto a = node(f[2]), w = node(f[3]), b = node(f[4]);
        const auto v = parse_value(f[5]);
        if (!v) return v.error();
        // The amplifier's potentiometer knobs run from 0 to 10.
        double x = 0.5;
        // Without knob= the wiper stays at mid rotation, before the taper is applied.
        if (const auto k = option(f, "knob")) x = knob(*k) / 10.0;
        // Field 6 may be an option such as "knob=vol" rather than a taper; tapered() treats
        // unknown words as linear. Knob 7 on a "log" pot gives 1.8 * 0.2 + 0.1 = 0.46, so 100k
        // splits into 54k from a to w and 46k from w to b.
        x = tapered(clamp01(x), f.size() >= 7 ? std::string_view(f[6]) : "lin");
        const double r = *v;
        // Overtakes the fixed 5 ohms above a total of 50k; a 100k pot gives 10 ohms.
        const double floor = 1e-4 * r;
        // No part of a pot is ever below 5 ohms or a ten-thousandth of its total.
        add(Conductance{a, w, 1.0 / std::max(std::max((1.0 - x) * r, floor), 5.0)});
        add(Conductance{w, b, 1.0 / std::max(std::max(x * r, floor), 5.0)});
        return std::nullopt;
    }

    std::optional<std::string> transformer(const std::vector<std::string>& f) {
        Transformer t;
        std::vector<double> l;
        // Reads coils as triples of two nodes and an inductance, until a field with '=' or fewer
        // than three remaining fields.
        for (std::size_t i = 2; i + 2 < f.size() && f[i].find('=') == std::string::npos; i += 3) {
            const auto a = node(f[i]), b = node(f[i + 1]);
            const auto v = parse_value(f[i + 2]);
            if (!v) return v.error();
            t.coils.emplace_back(a, b);
            l.push_back(*v);
        }
        const auto k = parse_value(option(f, "k").value_or("0.998"));
        if (!k) return k.error();
        const std::size_t n = l.size();
        t.m = linalg::Mat::zeros(n, n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const double mutual = std::sqrt(l[i] * l[j]);
                // Coils of 1 and 4 henries with k=0.9 give 1 and 4 on the diagonal and 0.9 * 2 =
                // 1.8 off it.
                t.m(i, j) = i == j ? mutual : *k * mutual;
            }
        add(std::move(t));
        return std::nullopt;
    }

    std::optional<std::string> valve(const std::vector<std::string>& f, std::string_view line) {
        const auto caps = option(f, "caps");
        const bool all_caps = caps && *caps == "all";
        // A pentode has one more node than a triode, which moves its model name to field 6. A
        // triode line may have an option there, hence the test for '='.
        if (f.size() >= 7 && f[6].find('=') == std::string::npos) {
            const auto plate = node(f[2]), screen = node(f[3]), grid = node(f[4]), cathode = node(f[5]);
            auto model = tube::pentode_named(f[6]);
            if (!model) return line_error("an unknown pentode", line);
            if (const auto nt = option(f, "n")) {
                const auto n = parse_value(*nt);
                if (!n) return n.error();
                // Scaling comes before the copy below, so the element and its capacitors both see
                // it: n=2 halves kg1 and kg2 and doubles grid_gain and the three capacitances.
                model->kg1 /= *n;
                model->kg2 /= *n;
                model->grid_gain *= *n;
                model->c1 *= *n;
                model->c2 *= *n;
                model->c3 *= *n;
            }
            const auto m = *model;
            add(Pentode{plate, screen, grid, cathode, m});
            if (all_caps) {
                // The pentode's c2 and c3 are plate-cathode and grid-plate; the triode's are the
                // other way round.
                add(Capacitor{grid, cathode, m.c1});
                add(Capacitor{plate, cathode, m.c2});
                add(Capacitor{grid, plate, m.c3});
            }
            return std::nullopt;
        }
        const auto plate = node(f[2]), grid = node(f[3]), cathode = node(f[4]);
        const auto model = tube::triode_named(f[5]);
        if (!model) return line_error("an unknown triode", line);
        add(Triode{plate, grid, cathode, *model});
        // Added with or without caps=all, unlike the other two triode capacitances.
        add(Capacitor{grid, plate, model->c2});
        if (all_caps) {
            add(Capacitor{grid, cathode, model->c1});
            add(Capacitor{plate, cathode, model->c3});
        }
        return std::nullopt;
    }

    // Held by reference, so the lookup must outlive the parser.
    const KnobLookup& knob_;
    Netlist n_;
    std::vector<PendingOutput> pending_;
};

}  // namespace

std::expected<double, std::string> parse_value(std::string_view raw) {
    const auto s = korvane_base::trim(raw);
    std::size_t run = 0;
    while (run < s.size() && in_number_run(s[run])) ++run;
    std::size_t end = run;
    // An e belongs to the number only if digits or signs alone follow it in the run. "2.2e-9"
    // keeps its exponent, while "3e" is cut to "3" and its "e" becomes a suffix worth 1.
    const auto q = s.substr(0, run).find_last_of("eE");
    if (q != std::string_view::npos) {
        const auto tail = s.substr(q + 1, run - q - 1);
        const bool exponent = !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '+' || c == '-';
        });
        if (!exponent) end = q;
    }
    const auto number = korvane_base::read_decimal(s.substr(0, end));
    if (!number) return std::unexpected("a value: " + std::string(s));
    return *number * suffix_multiplier(s.substr(end));
}

NodeRef Netlist::node(Netlist& netlist, std::string_view name) {
    // Ground never enters nodes. Other names are compared exactly, so "Out" and "out" are two
    // nodes.
    if (name == "0" || lower_equal(name, "gnd")) return std::nullopt;
    const auto it = std::find(netlist.nodes.begin(), netlist.nodes.end(), name);
    if (it != netlist.nodes.end()) return static_cast<std::size_t>(it - netlist.nodes.begin());
    netlist.nodes.emplace_back(name);
    return netlist.nodes.size() - 1;
}

// finish() has to follow the last line and precede take(), or the outputs would be missing from
// the result.
std::expected<Netlist, std::string> Netlist::parse(std::string_view source, const KnobLookup& knob) {
    Parser parser(knob);
    for (const auto raw : text::lines_of(source)) {
        const auto line = text::content_of(raw);
        if (line.empty()) continue;
        if (auto err = parser.line(line)) return std::unexpected(std::move(*err));
    }
    if (auto err = parser.finish()) return std::unexpected(std::move(*err));
    return parser.take();
}

}  // namespace orvik::circuit
