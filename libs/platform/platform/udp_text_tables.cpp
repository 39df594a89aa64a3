#include "platform/udp_text_tables.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace platform::udp::text_tables {

namespace {

// Longer than any line of either table: IPv4's are padded to 128 bytes, IPv6's run to about 220
// with the longest numbers.
constexpr std::size_t LONGEST = 256;

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

template <typename T>
bool number(std::string_view text, T& out, int base = 10) {
    const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && rest == text.data() + text.size();
}

// sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode, …
std::optional<Line> line_of(std::string_view text) {
    const auto fields = fields_of(text);
    if (fields.size() < 10 || !fields[0].ends_with(':')) return std::nullopt;
    Line line;
    const std::size_t colon = fields[1].rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!number(fields[0].substr(0, fields[0].size() - 1), line.slot) ||
        !number(fields[1].substr(colon + 1), line.port, 16) || !number(fields[7], line.uid) ||
        !number(fields[9], line.inode))
        return std::nullopt;
    const std::string_view address = fields[1].substr(0, colon);
    line.every_address = !address.empty() && address.find_first_not_of('0') == std::string_view::npos;
    return line;
}

// The lines of `port`'s slot in a walk that showed that slot whole, or nothing.
std::optional<std::vector<Line>> slot_in(const Walk& walk, unsigned slot, std::uint16_t port) {
    // A walk goes through the slots in order: it showed `slot` whole when it began before it
    // (from the first slot, or a line of an earlier slot) and went past it (a later slot's line,
    // or the table's end).
    bool before = walk.from_start, after = walk.to_end;
    std::vector<Line> lines;
    for (const Line& line : walk.lines) {
        if (line.slot < slot) before = true;
        if (line.slot > slot) after = true;
        if (line.slot == slot && line.port == port) lines.push_back(line);
    }
    if (!before || !after) return std::nullopt;
    return lines;
}

}  // namespace

std::optional<std::vector<Walk>> walks_of(std::span<const std::string> reads, std::size_t first, std::size_t page) {
    // First the text of each walk, with what it could still fill of what its read asked for.
    struct Text {
        std::string text;
        std::size_t asked = 0;
    };
    std::vector<Text> texts;
    bool cut = false;  // the last walk's last line goes on in the next read
    for (std::size_t i = 0; i < reads.size(); ++i) {
        std::string_view text = reads[i];
        const std::size_t asked = i == 0 ? first : WHOLE_PAGE;
        std::size_t left = asked;
        if (cut) {
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos) return std::nullopt;
            texts.back().text.append(text.substr(0, end + 1));
            text.remove_prefix(end + 1);
            left -= end + 1;
            if (text.empty()) {
                cut = false;
                continue;
            }
        }
        // Only a read the kernel cut at what it asked for ends inside a line, and the next read
        // holds the rest.
        cut = !text.empty() && text.back() != '\n';
        if (cut && (reads[i].size() != asked || i + 1 == reads.size())) return std::nullopt;
        texts.push_back({std::string(text), left});
    }
    std::vector<Walk> walks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string_view text = texts[i].text;
        Walk walk;
        walk.from_start = i == 0;
        // A walk stops early when it has filled what its read asked for, or when its next line
        // would not fit in the page; one that did neither (and left room for the longest line)
        // stopped because the table ended.
        walk.to_end = text.size() < texts[i].asked && text.size() + LONGEST < page;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string_view line = text.substr(at, end - at);
            if (walk.from_start && at == 0) {
                const auto heading = fields_of(line);
                if (heading.empty() || heading.front() != "sl") return std::nullopt;
            } else if (auto parsed = line_of(line)) {
                walk.lines.push_back(*parsed);
            }
            at = end + 1;
        }
        walks.push_back(std::move(walk));
    }
    return walks;
}

std::size_t first_read_of(int reading, std::size_t page) {
    switch (reading % 4) {
        case 1: return page / 2;
        case 2: return page / 4;
        case 3: return page * 3 / 4;
        default: return WHOLE_PAGE;
    }
}

std::optional<std::vector<Holder>> holders_in(std::span<const Walk> v4, std::span<const Walk> v6, std::uint16_t port) {
    // Both tables list the same slots (one table of sockets, shown a family a file).
    std::optional<unsigned> slot;
    for (const auto walks : {v4, v6})
        for (const Walk& walk : walks)
            for (const Line& line : walk.lines) {
                if (line.port != port) continue;
                if (slot && *slot != line.slot) return std::nullopt;
                slot = line.slot;
            }
    if (!slot) return std::vector<Holder>{};
    std::vector<Holder> holders;
    for (const auto family : {Address::Family::V4, Address::Family::V6}) {
        std::optional<std::vector<Line>> found;
        for (const Walk& walk : family == Address::Family::V4 ? v4 : v6)
            if ((found = slot_in(walk, *slot, port))) break;
        // A family without any socket has a table with only its heading, which shows every slot.
        if (!found) return std::nullopt;
        for (const Line& line : *found) {
            Holder holder;
            holder.uid = line.uid;
            holder.inode = line.inode;
            holder.family = family;
            holder.every_address = line.every_address;
            holders.push_back(holder);
        }
    }
    return holders;
}

Reads read_walks(const char* path, std::size_t first) {
    Reads out;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    // After the first, room for more than a page, so every read returns one whole walk (after
    // what the first left of its last line).
    std::string buffer(std::max(first, WHOLE_PAGE), '\0');
    for (std::size_t asked = first;; asked = WHOLE_PAGE) {
        const ssize_t n = ::read(fd, buffer.data(), asked);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = errno;
            break;
        }
        if (n == 0) break;
        out.reads.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace platform::udp::text_tables
