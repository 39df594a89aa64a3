/*
 * Parses JSON text into a tree of nodes and offers small readers that turn nodes into checked
 * values or error texts. parse_document first rejects zero bytes and deep nesting, then lets the
 * parser drive TreeBuilder, which keeps a stack of open containers and the first error. The
 * readers work on the finished tree, and map_entries returns views into it, so the tree must
 * outlive them.
 */
#include "piano_engine/measured/strict_json.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "korvane_base/json_text.hpp"

namespace piano_engine::measured {
namespace {

// Builds the tree from the parser's events without recursion. The text's nesting is bounded
// before it is parsed (the measured formats nest at most five levels), so a hostile document
// cannot exhaust the stack when its tree is freed.
class TreeBuilder {
public:
    using json = nlohmann::json;

    // put returns a pointer that is not null, which converts to true and tells the parser to go
    // on.
    bool null() { return put(Node{}); }
    // Only the kind is kept; true and false give the same node.
    bool boolean(bool) {
        Node n;
        n.kind = Node::Kind::Bool;
        return put(std::move(n));
    }
    // Integers become doubles, so beyond 2^53 neighbouring values can merge.
    bool number_integer(json::number_integer_t x) { return put_number(static_cast<double>(x)); }
    bool number_unsigned(json::number_unsigned_t x) { return put_number(static_cast<double>(x)); }
    bool number_float(json::number_float_t x, const json::string_t&) { return put_number(x); }
    bool string(json::string_t& s) {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(s);
        return put(std::move(n));
    }
    bool binary(json::binary_t&) { return fail("binary values are not JSON text"); }
    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    bool key(json::string_t& k) {
        // A key is stored before its value arrives, and the value then goes into items of the same
        // object; this keeps keys[i] and items[i] a pair.
        stack_.back()->keys.push_back(std::move(k));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        return fail(ex.what());
    }

    Read<Node> result() && {
        // The error is checked first because a tree can be complete and still be refused: in `1 2`
        // the root is done at the 1 and the 2 then fails.
        if (!error_.empty()) return std::unexpected(std::move(error_));
        if (!done_) return std::unexpected("unexpected end of the document");
        return std::move(root_);
    }

private:
    bool fail(std::string text) {
        // Keeps the first error, and the false return stops the parser.
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    bool put_number(double x) {
        Node n;
        n.kind = Node::Kind::Number;
        n.number = x;
        return put(std::move(n));
    }

    // Places a node as the root when nothing is open, otherwise as the last item of the innermost
    // open container, and returns its address there.
    Node* put(Node&& n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            done_ = true;
            return &root_;
        }
        stack_.back()->items.push_back(std::move(n));
        return &stack_.back()->items.back();
    }

    bool open(Node::Kind kind) {
        Node n;
        n.kind = kind;
        // The parent's item list does not grow while this child is open, so the pointer holds.
        Node* child = put(std::move(n));
        // put marks the document done when it stores a root, but a container is done only once it
        // is closed.
        done_ = false;
        stack_.push_back(child);
        return true;
    }

    bool close() {
        stack_.pop_back();
        done_ = stack_.empty();
        return true;
    }

    Node root_;
    // Points into root_ and the item lists below it, so the builder must stay in place while
    // parsing. Only the innermost container grows, which leaves the pointers to the outer ones
    // valid.
    std::vector<Node*> stack_;
    std::string error_;
    bool done_ = false;
};

std::string_view kind_name(Node::Kind k) {
    switch (k) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return "boolean";
        case Node::Kind::Number: return "number";
        case Node::Kind::String: return "string";
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "value";
}

}  // namespace

Read<Node> parse_document(std::string_view text) {
    // Both checks must pass before parsing, since freeing the nested nodes later recurses once per
    // level.
    if (auto fault = korvane_base::zero_byte_fault(text)) return std::unexpected(std::move(*fault));
    if (auto fault = korvane_base::nesting_fault(text)) return std::unexpected(std::move(*fault));
    TreeBuilder builder;
    // strict: nothing but white space may follow the value.
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                              true, false);
    // The parser's own return value is not needed: a failure has already been recorded in the
    // builder.
    return std::move(builder).result();
}

std::string type_complaint(const Node& node, std::string_view what) {
    return "invalid type: " + std::string(kind_name(node.kind)) + ", expected " + std::string(what);
}

// Lists an object's entries sorted by key. Of equal keys either the last in the document is kept
// or the whole map is refused, as later_wins says. The keys and node pointers refer to `node` and
// hold only while it lives unchanged.
Read<std::vector<std::pair<std::string_view, const Node*>>> map_entries(const Node& node,
                                                                         bool later_wins) {
    if (node.kind != Node::Kind::Object) return std::unexpected(type_complaint(node, "a map"));
    std::vector<std::pair<std::string_view, const Node*>> out;
    out.reserve(node.keys.size());
    for (std::size_t e = 0; e < node.keys.size(); ++e) out.emplace_back(node.keys[e], &node.items[e]);
    // Stable, so among equal keys the later one stays last.
    std::ranges::stable_sort(out, {}, &std::pair<std::string_view, const Node*>::first);
    for (std::size_t i = 1; i < out.size();) {
        if (out[i].first != out[i - 1].first) {
            ++i;
            continue;
        }
        if (!later_wins) return std::unexpected("duplicate key `" + std::string(out[i].first) + "`");
        // Drops the earlier of the two and keeps i, so a third equal key is compared next: entries
        // a1, a2, b become a2, b, and b is then compared with a2.
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
    return out;
}

Read<double> number(const Node& node) {
    if (node.kind != Node::Kind::Number) return std::unexpected(type_complaint(node, "f64"));
    return node.number;
}

Read<std::optional<double>> optional_number(const Node& node) {
    // Null is a successful read without a value, distinct from the error that other kinds give.
    if (node.kind == Node::Kind::Null) return std::optional<double>{};
    auto v = number(node);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<double>{*v};
}

// Accepts decimal digits with an optional plus sign, up to 255: `+60` and `060` both give 60,
// while `-1`, `256`, ` 60` and a lone `+` give nothing.
std::optional<std::uint8_t> note_number(std::string_view text) noexcept {
    // from_chars does not accept a leading plus, so it is removed here; a second one fails the
    // digit test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits too many for an unsigned are reported through ec, and the range test catches the rest
    // before the value is narrowed to 8 bits.
    if (ec != std::errc{} || end != text.data() + text.size() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace piano_engine::measured
