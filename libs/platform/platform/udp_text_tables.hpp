#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/udp_sender.hpp"

// The kernel's UDP socket tables as text (/proc/net/udp, /proc/net/udp6), read so that one port's
// sockets are seen as they were at one instant. Called by the sender lookup (any thread but an
// audio one); allocates.
//
// Why the care: the kernel makes the text one read() at a time, each a fresh walk of its table
// from the start, counted by lines, filling one page. A socket that closes (or opens) before the
// counted position between two reads shifts the next walk, and a line is skipped (or repeated)
// where the reads meet, so whole readings that agree prove nothing while sockets come and go.
// Within one read, though, the walk holds each slot's lock while it shows that slot, and every
// socket of one port sits in one slot (its number is the line's first field). A slot shown whole
// inside one read is that slot at one instant.
//
// Where the reads meet depends only on the lines before it, so on a table that stands still a
// slot split by the page is split at every reading. The first read of a reading therefore asks for
// a size that differs from reading to reading: the kernel ends that first walk once the asked
// size is filled, which moves every later meeting point. Asked for less than it showed, the
// kernel hands the rest of its last line to the next read, before that read's own walk.
namespace platform::udp::text_tables {

// One socket as a line shows it.
struct Line {
    unsigned slot = 0;
    std::uint16_t port = 0;  // its own port
    uid_t uid = 0;
    std::uint64_t inode = 0;
    bool every_address = false;  // its own address is 0.0.0.0 or ::
};

// What one read() returned: one walk of the table.
struct Walk {
    std::vector<Line> lines;
    bool from_start = false;  // the read that began the file: its walk began at the first slot
    bool to_end = false;      // the walk stopped because the table ended, not because the page was full
};

// What the first read asked for when it is the reading's only short read: every later read asks
// for more than a page.
constexpr std::size_t WHOLE_PAGE = 65536;

// The walks of one table as the reads returned them, `first` what the first read asked for and
// `page` the kernel's page size. Lines that do not parse are left out; an error when the text is
// not the table's (no heading, a read that ends inside a line when it could not have been cut
// short, or no read after it to hold the line's rest).
std::optional<std::vector<Walk>> walks_of(std::span<const std::string> reads, std::size_t first, std::size_t page);

// What the first read of reading number `reading` asks for: a whole page, then a half, a quarter
// and three quarters of one, in turn.
std::size_t first_read_of(int reading, std::size_t page);

// What one reading of both tables says of `port`: its sockets when a walk of each table showed
// the port's slot whole (empty when no line names the port: every socket on it is closed),
// nothing when this reading cannot tell (the slot fell where reads met, or lines for the port
// disagree on their slot).
std::optional<std::vector<Holder>> holders_in(std::span<const Walk> v4, std::span<const Walk> v6, std::uint16_t port);

// The text of `path` as its reads returned it, one string a read; an errno value on failure.
struct Reads {
    std::vector<std::string> reads;
    int error = 0;
};
Reads read_walks(const char* path, std::size_t first);

}  // namespace platform::udp::text_tables
