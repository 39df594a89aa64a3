// The process-wide voicing tables: each built by its first caller from its embedded document or
// the file its variable names, then shared read-only for the rest of the process.
#include <functional>

#include "piano_engine/measured/source.hpp"
#include "piano_engine/voicing/voicing.hpp"

namespace piano_engine::voicing {
namespace {

std::optional<Voicing> present(measured::Read<Voicing> read) {
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::string main_text() {
    return measured::document_text("BELMIRE_VOICING", measured::embedded_document("voicing.json"));
}

template <class Transform>
std::optional<Voicing> derived(const Voicing* source, Transform transform) {
    if (source == nullptr) return std::nullopt;
    return std::invoke(transform, *source);
}

}  // namespace

const Voicing* Voicing::grand() {
    return measured::built_once<Voicing>([] { return present(parse_with(main_text())); });
}

const Voicing* Voicing::grand_top() {
    return measured::built_once<Voicing>([] {
        // The main document is read again here, not taken from grand(): each table follows its
        // own variables.
        const std::string top = measured::document_text(
            "BELMIRE_VOICING_TOP", measured::embedded_document("voicing_top.json"));
        return present(parse_with(main_text(), top));
    });
}

const Voicing* Voicing::every_key() {
    return measured::built_once<Voicing>([] {
        return present(parse_with(measured::document_text(
            "BELMIRE_VOICING_EVERY", measured::embedded_document("voicing_every_key.json"))));
    });
}

const Voicing* Voicing::grand_clean() {
    return measured::built_once<Voicing>([] { return derived(grand(), &Voicing::cleaned); });
}
const Voicing* Voicing::grand_evened() {
    return measured::built_once<Voicing>([] { return derived(grand(), &Voicing::evened); });
}
const Voicing* Voicing::grand_clean_evened() {
    return measured::built_once<Voicing>([] { return derived(grand_clean(), &Voicing::evened); });
}
const Voicing* Voicing::grand_top_clean() {
    return measured::built_once<Voicing>([] { return derived(grand_top(), &Voicing::cleaned); });
}
const Voicing* Voicing::grand_top_evened() {
    return measured::built_once<Voicing>([] { return derived(grand_top(), &Voicing::evened); });
}
const Voicing* Voicing::grand_top_clean_evened() {
    return measured::built_once<Voicing>([] { return derived(grand_top_clean(), &Voicing::evened); });
}

const Voicing* Voicing::guitar(std::string_view name) {
    // The guitars carry placeholders in their documents; they are removed once, on load.
    const auto load = [](std::string_view file) {
        auto read = parse_with(measured::embedded_document(file));
        return read ? std::optional<Voicing>(read->cleaned()) : std::nullopt;
    };
    if (name == "steel") return measured::built_once<Voicing>([&] { return load("guitar_steel.json"); });
    if (name == "nylon") return measured::built_once<Voicing>([&] { return load("guitar_nylon.json"); });
    if (name == "electric")
        return measured::built_once<Voicing>([&] { return load("guitar_electric.json"); });
    return nullptr;
}

}  // namespace piano_engine::voicing
