/*
 * Decides whether a path may serve as a background picture, reads and decodes it, and words each
 * refusal for the user. `open` runs `allowed` first, which goes from the path to the extension and
 * then to what stat reports, so the first failing test picks the message. The read that follows
 * meets the file afresh, and its errors are mapped to the same set of messages. No state is kept
 * between calls, and the network test is passed in as a function.
 */
#include "korvane/video/backdrop/backdrop.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "korvane/text/lossy_utf8.hpp"
#include "korvane_base/read_file.hpp"
#include "platform/picture/decode.hpp"

namespace korvane::video::backdrop {
namespace {

constexpr std::size_t MAX_PATH_CHARACTERS = 1000;
constexpr std::uint64_t MAX_FILE_BYTES = 50'000'000;
// Both limits matter: 20,000 by 20,000 meets the side limit but has 400,000,000 pixels, so a
// picture with one side that long can have at most 5,000 on the other.
constexpr platform::picture::Limits LIMITS{.max_side = 20000, .max_pixels = 100'000'000};

std::string unreadable(const std::filesystem::path& path) {
    return fmt::format("The background picture {} couldn't be read. Choose a JPEG or PNG photo.", name_of(path));
}

// Counts the bytes that aren't UTF-8 continuation bytes, which is one per character only in valid
// UTF-8, so the text must have been through `lossy_utf8`. "é" (C3 A9) counts as 1.
std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The extension in lower case: after the last dot of the file name, none for "..", a name
// without a dot or one whose only dot leads.
std::string extension(const std::filesystem::path& path) {
    // "Trip.2.JPG" gives "jpg", while ".png" and "photo." give an empty string, which `allowed`
    // refuses.
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

std::optional<bool> on_network(const std::filesystem::path& path) {
    // The file itself may not exist yet: ask about the nearest folder that does.
    std::filesystem::path folder = path.parent_path();
    // With an error_code, a folder that can't be examined doesn't throw but counts as absent, and
    // the walk goes up. It ends at the root, where `has_relative_path` is false.
    std::error_code error;
    while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
    struct statfs fs{};
    if (::statfs(folder.c_str(), &fs) != 0) return std::nullopt;
    // `f_type` can be a signed type, where a value with its top bit set, such as 0xFF534D42, may
    // arrive sign-extended; keeping the low 32 bits lets it match its case.
    switch (static_cast<std::uint64_t>(fs.f_type) & 0xFFFF'FFFFu) {
        case 0x6969:       // NFS
        case 0x517B:       // SMB
        case 0xFF534D42:   // CIFS
        case 0xFE534D42:   // SMB2
        case 0x5346414F:   // AFS
        case 0x6B414653:   // kAFS
        case 0x73757245:   // Coda
        case 0x01021997:   // 9P
        case 0x00C36400:   // Ceph
            return true;
        default: return false;
    }
}

// The query comes last, so it is asked only about absolute paths of acceptable length. No answer
// counts as local: a failed statfs alone doesn't refuse a picture, and `allowed` still has to stat
// it.
PathClass local_path(const std::filesystem::path& path, const NetworkQuery& query) {
    const std::string text = korvane::text::lossy_utf8(path.native());
    if (text.empty() || !path.is_absolute() || characters(text) > MAX_PATH_CHARACTERS) return PathClass::Unusable;
    return query(path).value_or(false) ? PathClass::Network : PathClass::Local;
}

std::string name_of(const std::filesystem::path& path) {
    return korvane::text::lossy_utf8(path.has_filename() ? path.filename().native() : path.native());
}

std::string gone(const std::filesystem::path& path) {
    return fmt::format("The background picture {} isn't there any more.", name_of(path));
}

// A name that is there but holds no picture is told what it is: calling a pipe gone would send
// the user looking for a file that is plainly there.
std::string not_a_picture(const std::filesystem::path& path, mode_t mode) {
    const char* what = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a pipe"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : nullptr;
    // There is no word for this mode, as when a regular file has appeared between the failed read
    // in `open` and its second stat.
    if (what == nullptr) return gone(path);
    return fmt::format("The background picture {} is {}, not a picture. Choose a JPEG or PNG photo.", name_of(path), what);
}

std::string too_large(const std::filesystem::path& path) {
    return fmt::format("The background picture {} is too large. Choose one under 100 megapixels and 50 MB.",
                       name_of(path));
}

std::expected<void, std::string> allowed(const std::filesystem::path& path, const NetworkQuery& query) {
    switch (local_path(path, query)) {
        case PathClass::Network:
            return std::unexpected(fmt::format(
                "The background picture {} is on the network. Copy it to this computer first.", name_of(path)));
        case PathClass::Unusable: return std::unexpected(unreadable(path));
        case PathClass::Local: break;
    }
    const std::string ext = extension(path);
    // The extension is tested before the file itself is looked at, so a missing "a.gif" is called
    // unreadable, not gone.
    if (ext != "jpg" && ext != "jpeg" && ext != "png") return std::unexpected(unreadable(path));
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(gone(path));
    // stat follows links, so a link to a regular file passes and a link to a folder is refused as
    // a folder.
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_picture(path, st.st_mode));
    // Exactly 50,000,000 bytes still pass.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) return std::unexpected(too_large(path));
    return {};
}

std::expected<Opened, std::string> open(const std::filesystem::path& path, const NetworkQuery& query) {
    if (auto ok = allowed(path, query); !ok) return std::unexpected(std::move(ok.error()));
    // Read with the checked open: the file may have become a FIFO or grown since it was checked.
    const auto bytes = korvane_base::read_named(path, MAX_FILE_BYTES);
    if (!bytes) {
        using Kind = korvane_base::Unread::Kind;
        // The read has the same size limit, so a file that grew after `allowed` gets the message
        // it would have got there.
        if (bytes.error().kind == Kind::too_large) return std::unexpected(too_large(path));
        if (bytes.error().kind == Kind::failed) return std::unexpected(unreadable(path));
        // A folder or no regular file by now.
        struct stat st{};
        // A new stat tells a name that now belongs to something else from one that has vanished.
        return std::unexpected(::stat(path.c_str(), &st) == 0 ? not_a_picture(path, st.st_mode) : gone(path));
    }
    // `data` only views `bytes`, which has to stay alive until the decoding is done.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    // The name picks the decoder, not the content. Only jpg, jpeg and png get past `allowed`, so
    // whatever isn't png goes to the JPEG decoder; a further extension would need its own branch
    // here.
    auto decoded = extension(path) == "png" ? platform::picture::decode_png(data, LIMITS)
                                            : platform::picture::decode_jpeg(data, LIMITS);
    if (!decoded)
        return std::unexpected(decoded.error() == platform::picture::Failure::TooLarge ? too_large(path)
                                                                                       : unreadable(path));
    // The orientation travels beside the image; `place_opened` is where it is applied.
    return Opened{std::move(decoded->image), decoded->orientation};
}

}  // namespace korvane::video::backdrop
