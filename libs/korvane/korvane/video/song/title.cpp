#include <algorithm>

#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/white_space.hpp"
#include "korvane/video/song/song.hpp"

namespace korvane::video::song {
namespace {

// The last component of a POSIX path: trailing separators and "." components do not count;
// ".." or a path without any name (empty, a root) has none.
std::string_view file_name(std::string_view path) {
    while (!path.empty()) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const auto slash = path.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last == ".") {
            path.remove_suffix(1);
            continue;
        }
        if (last == "..") return {};
        return last;
    }
    return {};
}

// The name before its last dot, unless that dot is the first character or there is none.
std::string_view stem(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::string title_of(std::string_view path) {
    std::string name = text::lossy_utf8(stem(file_name(path)));
    std::ranges::replace(name, '_', ' ');
    std::string title;
    for (const std::string_view word : text::split_white(name)) {
        if (!title.empty()) title.push_back(' ');
        title.append(word);
    }
    return title;
}

}  // namespace korvane::video::song
