/*
 * Cuts a netlist text at its T lines and builds one netlist for each piece that remains. Nodes
 * sharing an element line are joined in a union-find forest, and each tree becomes a part; ground
 * and the nodes of grounded sources are kept out, because they would tie otherwise separate parts
 * together. Grounded sources are then copied into the parts that use them, and each end of a cut
 * becomes a resistor, a current source and a probe. The part texts are parsed only once complete,
 * and the uncut circuit is parsed beside them for the rest solve in Parts::compile.
 */
#include "orvik/split/parts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvane_base/number_text.hpp"
#include "orvik/circuit/netlist_text.hpp"
#include "orvik/env_text.hpp"

namespace orvik::split {
namespace {

namespace text = circuit::netlist_text;

// Two parts fed from one such node stay separate, and each receives its own copy of the V line.
struct GroundedSource {
    std::string node;
    std::string input;
    std::string source;  // the V line's name
};

// One T line, with z in ohms. Its place in the list is the cut number used by Port::cut, line_z
// and cut_nodes.
struct Cut {
    std::string name;
    std::string first;
    std::string second;
    double z = 0.0;
};

// A line that goes whole into one part. Ground and grounded source nodes are left out of nodes, so
// the list can be empty.
struct Element {
    std::string line;
    std::vector<std::size_t> nodes;  // registered node indices
};

// Node names with a union-find forest over them.
class Registry {
public:
    // A known name gives back its old index. A new one starts as its own parent, a tree of one, so
    // a node that only a cut touches still gets a part.
    std::size_t add(const std::string& name) {
        if (const auto i = find(name)) return *i;
        names_.push_back(name);
        parent_.push_back(names_.size() - 1);
        return names_.size() - 1;
    }

    std::optional<std::size_t> find(std::string_view name) const {
        const auto it = std::find(names_.begin(), names_.end(), name);
        if (it == names_.end()) return std::nullopt;
        return static_cast<std::size_t>(it - names_.begin());
    }

    std::size_t root(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];  // path halving
            i = parent_[i];
        }
        return i;
    }

    // The root of a becomes a child of the root of b.
    void join(std::size_t a, std::size_t b) {
        const auto ra = root(a);
        parent_[ra] = root(b);
    }

    std::size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;
    std::vector<std::size_t> parent_;
};

std::string too_few(std::string_view line) { return "a line with too few fields: " + std::string(line); }

// ORVIK_NOCUTS: every cut becomes a 1 mOhm resistor before anything else looks at the text.
std::string without_cuts(std::string_view source) {
    std::string out;
    bool first = true;
    for (const auto line : text::lines_of(source)) {
        if (!first) out += '\n';
        first = false;
        const auto f = text::fields_of(line);
        // The nodes stay as they are: "T t1 a b z=1k" becomes "R t1_w a b 1m". A T line that is
        // too short passes unchanged, and parse then reports it.
        if (f.size() >= 4 && f[0] == "T")
            out += fmt::format("R {}_w {} {} 1m", f[1], f[2], f[3]);
        else
            out += line;
    }
    return out;
}

// Three characters is the length of "I()", so the size - 3 characters that parse takes from
// position 2 can't come out negative.
bool names_current_probe(std::string_view field) {
    return field.size() >= 3 && field.starts_with("I(") && field.ends_with(")");
}

}  // namespace

// The letter decides which fields are nodes, and an unknown letter gives none. "K k1 a b 1 c d 2"
// gives a, b, c, d, and "X v1 p g k type" gives p, g, k. A short line gives the nodes it has.
std::vector<std::string> nodes_of(std::span<const std::string> fields) {
    std::vector<std::string> nodes;
    if (fields.empty() || fields[0].size() != 1) return nodes;
    const char letter = fields[0][0];
    if (std::string_view("CDILRV").find(letter) != std::string_view::npos) {
        for (std::size_t i = 2; i < 4 && i < fields.size(); ++i) nodes.push_back(fields[i]);
    } else if (letter == 'P') {
        for (std::size_t i = 2; i < 5 && i < fields.size(); ++i) nodes.push_back(fields[i]);
    } else if (letter == 'K' || letter == 'X') {
        std::vector<std::string> plain;
        for (std::size_t i = 2; i < fields.size(); ++i)
            if (fields[i].find('=') == std::string::npos) plain.push_back(fields[i]);
        if (letter == 'K') {
            // Coils are (a, b, inductance) triples; the inductance is no node.
            for (std::size_t i = 0; i < plain.size(); ++i)
                if (i % 3 != 2) nodes.push_back(plain[i]);
        } else if (!plain.empty()) {
            // The last plain field of a valve line is its type.
            nodes.assign(plain.begin(), plain.end() - 1);
        }
    }
    return nodes;
}

std::optional<std::pair<std::string, std::string>> grounded_source(std::span<const std::string> fields) {
    // Only a source whose second node is 0 counts; one written from 0 to a node is treated as an
    // ordinary element. An in= with nothing after it still matches and gives an empty input name.
    if (fields.size() < 5 || fields[0] != "V" || fields[3] != "0") return std::nullopt;
    for (const auto& f : fields)
        if (f.size() >= 3 && f.starts_with("in=")) return std::pair{fields[2], f.substr(3)};
    return std::nullopt;
}

// The result is also the place of this input's value in the span given to compile.
std::optional<std::size_t> Parts::input_index(std::string_view name) const {
    const auto it = std::find(inputs.begin(), inputs.end(), name);
    if (it == inputs.end()) return std::nullopt;
    return static_cast<std::size_t>(it - inputs.begin());
}

std::expected<Parts, std::string> Parts::parse(std::string_view source, const circuit::KnobLookup& knob) {
    // After the rewrite source is a view into this string, so it must live outside the if block.
    std::string rewritten;
    if (env_text("ORVIK_NOCUTS")) {
        rewritten = without_cuts(source);
        source = rewritten;
    }

    // The loops below read f[0] without a size check, so lines without content are dropped here.
    std::vector<std::string> lines;
    for (const auto raw : text::lines_of(source))
        if (const auto line = text::content_of(raw); !line.empty()) lines.emplace_back(line);

    // This needs a pass of its own: an element may stand before the source that holds its node,
    // and the joining below must already know which nodes to leave out.
    std::vector<GroundedSource> grounded;
    for (const auto& line : lines) {
        const auto f = text::fields_of(line);
        if (const auto g = grounded_source(f)) grounded.push_back({g->first, g->second, f[1]});
    }
    const auto is_grounded_node = [&](std::string_view name) {
        return std::any_of(grounded.begin(), grounded.end(), [&](const auto& g) { return g.node == name; });
    };

    Registry reg;
    std::vector<Cut> cuts;
    std::vector<Element> elements;
    std::vector<std::vector<std::string>> output_lines;
    for (const auto& line : lines) {
        auto f = text::fields_of(line);
        // Output lines wait until the parts are known, because their node or source decides where
        // they go.
        if (f[0] == "O") {
            if (f.size() < 3) return std::unexpected(too_few(line));
            output_lines.push_back(std::move(f));
            continue;
        }
        if (f[0] == "T") {
            if (f.size() < 4) return std::unexpected(too_few(line));
            // The cut's name and nodes become port names and input assignments ("in={}") of
            // the part texts; a '=' in them would be read as another assignment there.
            for (std::size_t i = 1; i <= 3; ++i)
                if (f[i].find('=') != std::string::npos)
                    return std::unexpected("a cut's name or node with '=': " + line);
            const auto z_field = std::find_if(f.begin(), f.end(), [](const auto& s) { return s.starts_with("z="); });
            if (z_field == f.end()) return std::unexpected("a cut's z: " + line);
            const auto z = circuit::parse_value(std::string_view(*z_field).substr(2));
            if (!z) return std::unexpected(z.error());
            cuts.push_back({f[1], f[2], f[3], *z});
            // The two nodes are registered but not joined, which is what separates the parts. If
            // other elements still connect them, both ends of the cut land in the same part.
            reg.add(f[2]);
            reg.add(f[3]);
            continue;
        }
        if (grounded_source(f)) continue;  // copied into every part that touches its node
        Element el{line, {}};
        for (const auto& name : nodes_of(f))
            if (name != "0" && !is_grounded_node(name)) el.nodes.push_back(reg.add(name));
        // Joining neighbours puts all nodes of the line in one tree: for a, b, c the pairs a-b and
        // b-c are enough.
        for (std::size_t i = 0; i + 1 < el.nodes.size(); ++i) reg.join(el.nodes[i], el.nodes[i + 1]);
        elements.push_back(std::move(el));
    }

    // Part numbers by first appearance of each root in node order.
    std::vector<std::size_t> part_of(reg.size());
    std::vector<std::optional<std::size_t>> part_of_root(reg.size());
    std::size_t part_count = 0;
    for (std::size_t i = 0; i < reg.size(); ++i) {
        // With nodes a, b, c, d in that order and a joined to c, the part numbers are 0, 1, 0, 2.
        auto& p = part_of_root[reg.root(i)];
        if (!p) p = part_count++;
        part_of[i] = *p;
    }
    // Part 0 is the fallback for elements and probes without a registered node, so it must exist
    // even when no node was registered.
    part_count = std::max<std::size_t>(part_count, 1);

    std::vector<std::string> texts(part_count);
    // uses[p][g]: part p holds an element on the node of grounded source g.
    std::vector<std::vector<bool>> uses(part_count, std::vector<bool>(grounded.size(), false));
    for (const auto& el : elements) {
        // The first node speaks for the line, as all its nodes were joined. A line with none, such
        // as a resistor from a grounded source's node to 0, goes to part 0.
        const std::size_t p = el.nodes.empty() ? 0 : part_of[el.nodes.front()];
        texts[p] += el.line;
        texts[p] += '\n';
        // The nodes are read from the text again because el.nodes has the grounded source nodes
        // filtered out.
        for (const auto& name : nodes_of(text::fields_of(el.line))) {
            const auto g = std::find_if(grounded.begin(), grounded.end(), [&](const auto& s) { return s.node == name; });
            if (g != grounded.end()) uses[p][static_cast<std::size_t>(g - grounded.begin())] = true;
        }
    }
    for (std::size_t p = 0; p < part_count; ++p)
        for (std::size_t g = 0; g < grounded.size(); ++g)
            if (uses[p][g])
                texts[p] += fmt::format("V {} {} 0 in={}\n", grounded[g].source, grounded[g].node, grounded[g].input);

    Parts out;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const auto& cut = cuts[k];
        const std::string z = korvane_base::number_text(cut.z);
        for (std::size_t side = 0; side < 2; ++side) {
            const std::string& node = side == 0 ? cut.first : cut.second;
            // The part uses this one name for both the current source's input and the probe's
            // output, and compile finds the line end by it.
            const std::string name = fmt::format("{}_{}", cut.name, side);
            // The lookup can't fail, since both nodes were added when the T line was read.
            const std::size_t p = part_of[*reg.find(node)];
            // The line end seen by the part: its impedance to ground, the current the line
            // drives into the node, and a probe of the node's voltage.
            texts[p] += fmt::format("R {}_z {} 0 {}\nI {}_i {} 0 in={}\nO {} {} 0\n", name, node, z, name,
                                    node, name, name, node);
            out.ports.push_back({p, k, side, name});
        }
    }

    for (const auto& f : output_lines) {
        // A repeated name is listed once, but its further lines are still handed to their parts.
        if (std::find(out.outputs.begin(), out.outputs.end(), f[1]) == out.outputs.end())
            out.outputs.push_back(f[1]);
        if (names_current_probe(f[2])) {
            // "I(V1)" has 5 characters, so 2 are taken from position 2, which leaves "V1".
            const std::string_view x = std::string_view(f[2]).substr(2, f[2].size() - 3);
            const std::string probe = fmt::format("O {} {}\n", f[1], f[2]);
            const bool grounded_x =
                std::any_of(grounded.begin(), grounded.end(), [&](const auto& g) { return g.source == x; });
            // A grounded source may have copies in several parts. Each of those parts gets the
            // probe, and compile then makes one output link per part for the same output.
            for (std::size_t p = 0; p < part_count; ++p) {
                bool wanted = false;
                if (grounded_x) {
                    for (std::size_t g = 0; g < grounded.size(); ++g)
                        if (grounded[g].source == x && uses[p][g]) wanted = true;
                } else {
                    // A source of this part: some line of it is named x.
                    for (const auto line : text::lines_of(texts[p])) {
                        const auto lf = text::fields_of(line);
                        if (lf.size() > 1 && lf[1] == x) wanted = true;
                    }
                }
                // Adding the probe after the search gives a part one copy, however many of its
                // lines match.
                if (wanted) texts[p] += probe;
            }
            continue;
        }
        // A voltage probe goes to the part of its first node. If that is not registered, as with 0
        // or a grounded source's node, the second node decides, and failing both it goes to part
        // 0.
        std::size_t p = 0;
        if (const auto i = reg.find(f[2]))
            p = part_of[*i];
        else if (f.size() > 3)
            if (const auto j = reg.find(f[3])) p = part_of[*j];
        std::string joined;
        for (const auto& s : f) {
            if (!joined.empty()) joined += ' ';
            joined += s;
        }
        texts[p] += joined;
        texts[p] += '\n';
    }

    // Parsing has to wait until elements, sources, line ends and probes have all been added.
    // Netlists are pushed in part order, so Port::part indexes out.parts.
    for (const auto& t : texts) {
        auto netlist = circuit::Netlist::parse(t, knob);
        if (!netlist) return std::unexpected(netlist.error());
        out.parts.push_back(std::move(*netlist));
    }

    // Built from the lines as read, so a grounded source stands here once, not once per part, and
    // no port inputs appear.
    std::string whole;
    for (const auto& line : lines) {
        const auto f = text::fields_of(line);
        if (f[0] == "T")
            whole += fmt::format("R {}_wire {} {} 1m\n", f[1], f[2], f[3]);
        else
            whole += line + '\n';
    }
    auto whole_netlist = circuit::Netlist::parse(whole, knob);
    if (!whole_netlist) return std::unexpected(whole_netlist.error());
    out.whole = std::move(*whole_netlist);

    // Port inputs are driven by the lines, not from outside, so they are kept out of inputs. An
    // external input therefore must not share a port's name. An input found in two parts is listed
    // once, at its first appearance.
    const auto is_port = [&](const std::string& name) {
        return std::any_of(out.ports.begin(), out.ports.end(), [&](const Port& p) { return p.name == name; });
    };
    for (const auto& part : out.parts)
        for (const auto& name : part.inputs)
            if (!is_port(name) && std::find(out.inputs.begin(), out.inputs.end(), name) == out.inputs.end())
                out.inputs.push_back(name);

    for (const auto& cut : cuts) {
        out.cut_nodes.push_back(cut.first);
        out.line_z.push_back(cut.z);
    }
    return out;
}

std::expected<std::string, std::string> Parts::scale_lines(std::string_view source, double factor) {
    auto lines = text::lines_of(source);
    // Each line gets a line feed below, so keeping an empty last line would lengthen the text by
    // one.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string out;
    for (const auto line : lines) {
        auto f = text::fields_of(line);
        if (f.empty() || f[0] != "T") {
            out += line;
            out += '\n';
            continue;
        }
        // Only z= fields change: a factor of 0.5 takes 1000 ohms to 500. Unlike parse, this
        // accepts a T line without z= and merely respaces it.
        for (auto& field : f) {
            if (!field.starts_with("z=")) continue;
            const auto z = circuit::parse_value(std::string_view(field).substr(2));
            if (!z) return std::unexpected(z.error());
            field = "z=" + korvane_base::number_text(*z * factor);
        }
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i > 0) out += ' ';
            out += f[i];
        }
        out += '\n';
    }
    return out;
}

}  // namespace orvik::split
