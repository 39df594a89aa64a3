/*
 * Rewrites an MP4 file so that its index comes before its media data. The top-level boxes are
 * listed from their headers, then the index is read whole and its chunk offsets are shifted in
 * memory; only when that has succeeded is the destination opened. The boxes are then streamed in
 * file order through one read piece and the buffered writer. Flush, fsync and close must follow in
 * that order, and each one's failure is returned.
 */
#include "korvane/video/mp4/index_first.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "korvane/video/mp4/box.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane::video::mp4 {
namespace {

using korvane_base::os_error_text;

// Size of both the read piece and the writer's buffer, so a full piece put into an empty buffer is
// flushed at once.
constexpr std::size_t PIECE = 8192;

std::unexpected<std::string> os_error(int error_number) { return std::unexpected(os_error_text(error_number)); }
std::unexpected<std::string> failed(const char* text) { return std::unexpected(std::string(text)); }

// Owns its descriptor: copying is deleted so that it is closed once, and the negative result of a
// failed open is left alone.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now and tells whether the system reported an error on the way (for a file
    // written, the last chance to hear of a failed write).
    int close() noexcept {
        const int r = ::close(fd_);
        // Forgotten even when the close failed, so that the destructor can't close the same number
        // again after another thread has been given it.
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
std::expected<std::size_t, std::string> read_at(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        // pread takes its own offset, so the position lseek left at the end of the file doesn't
        // matter. A short read goes on from where it stopped.
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Gathers the output into pieces. It neither owns the descriptor nor flushes on destruction, so
// the user must call flush after the last put or lose what is still buffered.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) { buffer_.reserve(PIECE); }

    std::expected<void, std::string> put(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            // With 8000 bytes held and 500 to put, 192 go in, the full buffer is written out and
            // the other 308 start the next one.
            const std::size_t take = std::min(size, PIECE - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            size -= take;
            if (buffer_.size() == PIECE)
                if (auto r = flush(); !r) return r;
        }
        return {};
    }

    std::expected<void, std::string> flush() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
        return {};
    }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

struct Box {
    std::uint64_t at;
    std::uint64_t size;  // header included
    BoxType type;
};

// Steps from header to header without reading contents. An accepted size is at least 8 and at most
// what is left, so `at` grows each turn and `length - at` can't wrap.
std::expected<std::vector<Box>, std::string> top_level_boxes(int fd, std::uint64_t length) {
    std::vector<Box> boxes;
    std::uint64_t at = 0;
    while (length - at >= 8) {
        std::uint8_t header[16];
        auto got = read_at(fd, header, 8, at);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got < 8) return failed("a damaged box");
        std::uint64_t size = be32(header);
        // A size of 1 means that the real size follows the type as 64 bits; 0 means that the box
        // runs to the end of the file.
        if (size == 1) {
            if (length - at < 16) return failed("a damaged box");
            got = read_at(fd, header + 8, 8, at + 8);
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got < 8) return failed("a damaged box");
            size = be64(header + 8);
        } else if (size == 0) {
            size = length - at;
        }
        if (size < 8 || size > length - at) return failed("a damaged box");
        boxes.push_back({at, size, type_at(header + 4)});
        at += size;
    }
    return boxes;
}

// The result points into the vector, which must stay unchanged while it is used.
const Box* first(const std::vector<Box>& boxes, std::string_view type) {
    for (const Box& b : boxes)
        if (is(b.type, type)) return &b;
    return nullptr;
}

// Copies one box from the source; a source that ends early ends the copy.
std::expected<void, std::string> copy(int from, const Box& box, Writer& out, std::uint8_t* piece) {
    std::uint64_t done = 0;
    while (done < box.size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, box.size - done));
        auto got = read_at(from, piece, want, box.at + done);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
        if (auto r = out.put(piece, *got); !r) return r;
        done += *got;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> index_first(const std::filesystem::path& source,
                                             const std::filesystem::path& destination) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return os_error(errno);
    const off_t end = ::lseek(in.get(), 0, SEEK_END);
    if (end < 0) return os_error(errno);
    const auto length = static_cast<std::uint64_t>(end);

    auto boxes = top_level_boxes(in.get(), length);
    if (!boxes) return std::unexpected(std::move(boxes.error()));
    const Box* moov = first(*boxes, "moov");
    if (!moov) return failed("no index in the video");
    const Box* mdat = first(*boxes, "mdat");
    if (!mdat) return failed("no pictures in the video");

    // Where size_t has 32 bits, the cast below would otherwise cut the size down silently.
    if (moov->size > std::numeric_limits<std::size_t>::max()) return failed("a damaged index");
    std::vector<std::uint8_t> index(static_cast<std::size_t>(moov->size));
    auto got = read_at(in.get(), index.data(), index.size(), moov->at);
    if (!got) return std::unexpected(std::move(got.error()));
    index.resize(*got);

    const bool move = mdat->at < moov->at;
    bool edit_list = false;
    // Media data behind the inserted index moves back by the index's size: with a moov of 1000
    // bytes, a chunk offset of 48 becomes 1048. When the order is right already the amount is 0,
    // and the call still checks the tables and looks for an edit list.
    if (auto r = shift(index, move ? moov->size : 0, edit_list); !r) return r;
    if (edit_list) return failed("the video has an edit list");

    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return os_error(errno);
    Writer writer(out.get());
    std::vector<std::uint8_t> piece(PIECE);
    for (const Box& box : *boxes) {
        if (move && is(box.type, "moov")) continue;
        // Compared by address, not by type, so that a file with several mdat boxes gets the index
        // once, before the first.
        if (move && &box == mdat)
            if (auto r = writer.put(index.data(), index.size()); !r) return r;
        if (auto r = copy(in.get(), box, writer, piece.data()); !r) return r;
    }
    // The last bytes are usually less than a piece and still in the buffer; fsync can't reach them
    // there.
    if (auto r = writer.flush(); !r) return r;
    // On the disk before the caller gives it the video's name, as every kept file is.
    if (::fsync(out.get()) != 0) return os_error(errno);
    if (const int e = out.close(); e != 0) return os_error(e);
    return {};
}

}  // namespace korvane::video::mp4
