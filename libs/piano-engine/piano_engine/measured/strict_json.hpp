#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace piano_engine::measured {

template <class T>
using Read = std::expected<T, std::string>;

// One value of a measured document, kept as written: an object's entries stay in document order
// with every repetition, so the readers below can refuse a repeated key (a plain JSON tree keeps
// only one of them, silently).
struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    double number = 0;             // Number
    std::string text;              // String
    std::vector<Node> items;       // Array items, or Object values
    std::vector<std::string> keys; // Object keys, parallel to items
};

// Parses a whole document: one JSON value and nothing after it but white space; numbers that do
// not fit a double are refused. The error text names the line and column of the fault.
Read<Node> parse_document(std::string_view text);

// A field of a record: its key and whether the document may leave it out.
struct Field {
    std::string_view key;
    bool required = true;
};

// The fields of a record, in the listed order (nullptr for an optional field left out). The
// record may be an object (listed keys required unless optional, a listed key given twice
// refused, other keys skipped) or an array of its values in the listed order, whose optional
// last field may be left off. `what` names the record in complaints ("struct Table").
template <std::size_t N>
Read<std::array<const Node*, N>> record(const Node& node, std::string_view what,
                                        const std::array<Field, N>& fields);

// The entries of an object used as a map from key text, sorted by key text (byte order). A key
// given twice is refused, unless `later_wins`, when the later value replaces the earlier one.
Read<std::vector<std::pair<std::string_view, const Node*>>> map_entries(const Node& node,
                                                                         bool later_wins);

// A number (integer or decimal), as a double.
Read<double> number(const Node& node);

// A number or null.
Read<std::optional<double>> optional_number(const Node& node);

// An array, each item read by `item` (a function of const Node& returning Read<T>).
template <class F>
auto array_of(const Node& node, F item) -> Read<std::vector<typename decltype(item(node))::value_type>>;

// An array of exactly N numbers ([lower, upper], [level, time]).
template <std::size_t N>
Read<std::array<double, N>> fixed_numbers(const Node& node);

// A key text as a MIDI-style note number: an optional leading '+', then decimal digits, 0 to 255.
std::optional<std::uint8_t> note_number(std::string_view text) noexcept;

// ---- templates ----

std::string type_complaint(const Node& node, std::string_view what);

template <std::size_t N>
Read<std::array<const Node*, N>> record(const Node& node, std::string_view what,
                                        const std::array<Field, N>& fields) {
    std::array<const Node*, N> out{};
    if (node.kind == Node::Kind::Array) {
        const std::size_t n = node.items.size();
        const bool short_by_optional = N > 0 && n + 1 == N && !fields[N - 1].required;
        if (n != N && !short_by_optional)
            return std::unexpected("invalid length " + std::to_string(n) + ", expected " +
                                   std::string(what) + " with " + std::to_string(N) + " elements");
        for (std::size_t i = 0; i < n; ++i) out[i] = &node.items[i];
        return out;
    }
    if (node.kind != Node::Kind::Object) return std::unexpected(type_complaint(node, what));
    for (std::size_t e = 0; e < node.keys.size(); ++e)
        for (std::size_t f = 0; f < N; ++f)
            if (node.keys[e] == fields[f].key) {
                if (out[f] != nullptr)
                    return std::unexpected("duplicate field `" + std::string(fields[f].key) + "`");
                out[f] = &node.items[e];
            }
    for (std::size_t f = 0; f < N; ++f)
        if (out[f] == nullptr && fields[f].required)
            return std::unexpected("missing field `" + std::string(fields[f].key) + "`");
    return out;
}

template <class F>
auto array_of(const Node& node, F item) -> Read<std::vector<typename decltype(item(node))::value_type>> {
    using T = typename decltype(item(node))::value_type;
    if (node.kind != Node::Kind::Array) return std::unexpected(type_complaint(node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const Node& x : node.items) {
        auto v = item(x);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
    }
    return out;
}

template <std::size_t N>
Read<std::array<double, N>> fixed_numbers(const Node& node) {
    if (node.kind != Node::Kind::Array) return std::unexpected(type_complaint(node, "an array"));
    if (node.items.size() != N)
        return std::unexpected("invalid length " + std::to_string(node.items.size()) +
                               ", expected an array of " + std::to_string(N) + " numbers");
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto v = number(node.items[i]);
        if (!v) return std::unexpected(std::move(v.error()));
        out[i] = *v;
    }
    return out;
}

}  // namespace piano_engine::measured
