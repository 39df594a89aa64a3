#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/cli/parser.hpp"

namespace korvane::cli {

// Reads the values every definition gives (required, or with a default). Their absence is a
// usage error all the same, so a definition that loses one is reported instead of trusted.
class Needed {
public:
    explicit Needed(const Matches& m) : m_(m) {}

    template <class T>
    T get(std::string_view id) {
        if (auto v = m_.one<T>(id)) return std::move(*v);
        if (!missing_) missing_ = "the following required argument was not provided: " + std::string(id);
        return T{};
    }

    // The command, or the first missing value's sentence.
    template <class Command>
    std::expected<Command, std::string> result(Command c) const {
        if (missing_) return std::unexpected(*missing_);
        return c;
    }

private:
    const Matches& m_;
    std::optional<std::string> missing_;
};

}  // namespace korvane::cli
