#include <limits>
#include <vector>

#include "korvane/video/mp4/box.hpp"
#include "korvane/video/mp4/index_first.hpp"

namespace korvane::video::mp4 {
namespace {

std::unexpected<std::string> damaged() { return std::unexpected(std::string("a damaged index")); }

// Adds `amount` to the entries of one chunk-offset table box (`wide`: 64-bit entries).
std::expected<void, std::string> shift_table(std::span<std::uint8_t> box, bool wide, std::uint64_t amount) {
    if (box.size() < 16) return damaged();
    const std::uint64_t count = be32(box.data() + 12);
    const std::uint64_t entry = wide ? 8 : 4;
    if (count > (box.size() - 16) / entry) return damaged();
    std::uint8_t* p = box.data() + 16;
    for (std::uint64_t i = 0; i < count; ++i, p += entry) {
        if (wide) {
            put_be64(p, be64(p) + amount);
        } else {
            const std::uint64_t moved = be32(p) + amount;
            if (moved > std::numeric_limits<std::uint32_t>::max())
                return std::unexpected(std::string("the video is too large for its index"));
            put_be32(p, static_cast<std::uint32_t>(moved));
        }
    }
    return {};
}

bool container(const BoxType& t) {
    return is(t, "moov") || is(t, "trak") || is(t, "mdia") || is(t, "minf") || is(t, "stbl");
}

}  // namespace

std::expected<void, std::string> shift(std::span<std::uint8_t> index, std::uint64_t amount, bool& edit_list) {
    // The boxes being walked, outermost first, each with the position of its next child: a
    // depth-first walk in file order, kept in a list rather than on the call stack because a
    // damaged index could nest boxes deep enough to exhaust it.
    struct Walk {
        std::size_t at, end;
    };
    std::vector<Walk> walks;
    // A box shorter than 16 bytes has no children to look at.
    if (index.size() >= 16) walks.push_back({8, index.size()});
    while (!walks.empty()) {
        Walk& w = walks.back();
        if (w.end - w.at < 8) {
            walks.pop_back();
            continue;
        }
        const std::size_t at = w.at;
        const std::size_t size = be32(index.data() + at);
        if (size < 8 || size > w.end - at) return damaged();
        w.at += size;
        const BoxType type = type_at(index.data() + at + 4);
        if (is(type, "stco") || is(type, "co64")) {
            if (auto r = shift_table(index.subspan(at, size), is(type, "co64"), amount); !r) return r;
        } else if (container(type)) {
            if (size >= 16) walks.push_back({at + 8, at + size});
        } else if (is(type, "edts") || is(type, "elst")) {
            edit_list = true;
        }
    }
    return {};
}

}  // namespace korvane::video::mp4
