#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::live {
class App;
}

// The user guide: the help pages installed beside the program ("help/index.html"), else the
// README the programs ship with. Window thread, during the click that asks for it: it looks at
// the file system and hands the page to the desktop's opener, which returns at once.
namespace korvane::live::guide {

using Opener = std::function<std::expected<void, std::string>(std::string_view target)>;

// Where the guide is looked for: beside the program file, then in `shared` (the install
// prefix's shared folder); none found opens `fallback` instead. Gives the status line's new
// text, or nothing when the installed guide opened. A folder named like the page is no page.
std::optional<std::string> open_from(const std::optional<std::filesystem::path>& program,
                                     const std::filesystem::path& shared, std::string_view fallback,
                                     const Opener& open);

// The README the programs ship with, as a file: address: the installed copy when it is there,
// else the source tree's.
std::string fallback_address();

// Opens the guide for the running program and puts what became of it on the status line. In
// the plug-in the host's program is not ours: there the installed pages are not looked for.
void open_guide(App& app);

}  // namespace korvane::live::guide
