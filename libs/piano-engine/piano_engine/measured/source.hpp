#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace piano_engine::measured {

// How a variable is read; tests hand in their own so they need not touch the process's
// environment. Nothing means unset.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> process_environment(std::string_view name);

// The text a measured table is built from: the whole file named by `variable` when it is set and
// the file reads as UTF-8 text; otherwise (unset, empty path, no such file, a folder, unreadable,
// not UTF-8) the embedded document. Nothing is reported either way.
std::string document_text(std::string_view variable, std::string_view embedded,
                          const VariableLookup& lookup = process_environment);

// The embedded document of that file name in data/piano; a name that is not built in is a
// programming error (fatal).
std::string_view embedded_document(std::string_view file_name) noexcept;

// A table built once per process by its first caller and never freed: later callers, on any
// thread, get the same pointer without a lock (nullptr when the table is absent). A derived
// table's build may call its source's accessor; sources never call the tables derived from them.
template <class T, class Build>
const T* built_once(Build build) {
    // Each instantiation is one table (every accessor passes its own lambda type).
    static const std::optional<T>* const table = new std::optional<T>(build());
    return *table ? &**table : nullptr;
}

}  // namespace piano_engine::measured
