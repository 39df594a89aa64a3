#pragma once
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// Where an output goes, reached folder by folder. Every writer of the programs opens the folder
// that is to hold its output through `place_output` or `hold_folder`, then makes its file with
// the *at calls relative to that open folder (a temporary, then a rename within it), so no name
// on the way is looked up twice and nothing another user changes meanwhile moves the write.
//
// Each name on the way is opened as a folder without following a link; a link is followed by
// hand, and only under the rule of `korvane_base::planted` (shared_links.hpp): another user's
// link in a sticky folder that others may write is refused, wherever it sits on the path and
// whatever the machine's own guard (fs.protected_symlinks) says. At the last name, a pipe, a
// device or a socket planted so (fs.protected_fifos) is refused too, and so is another user's
// regular file there, which the user could not replace in any case.
//
// Blocking file calls on the calling thread; allocates the names it walks.
namespace korvane_base {

// An open folder. `path` reaches it through the kernel's descriptor folder, for code that only
// takes paths (an encoder library): whatever happens to the names that led to it, that path
// stays on the folder opened.
class HeldFolder {
public:
    HeldFolder() = default;
    explicit HeldFolder(int fd) noexcept : fd_(fd) {}
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    int fd() const noexcept { return fd_; }
    std::filesystem::path path() const;

private:
    int fd_ = -1;
};

// The folder an output's last name is in, and that name.
struct OutputPlace {
    HeldFolder folder;  // open for reading where the user may, else only as a place
    std::string name;   // one name, never a link
    // What is at `name` now, its links not followed; none when the name is free.
    std::optional<struct stat> there;
    // The path names one of this process's own descriptors (/dev/stdout, /proc/self/fd/N, or a
    // link to one): its number, `folder` and `name` then empty. -1 otherwise.
    int descriptor = -1;
};

// Walks `path` (absolute, or from the working folder) to the folder holding its last name,
// following links as the rule lets, also at the last name (a link that dangles leads to the name
// where a new file is made). Refused, among the errno values: LINK_OF_ANOTHER_USER when the
// last name as given is another user's planted link, LEADS_TO_LINK_OF_ANOTHER_USER when a link
// it leads to is, FOLDER_LINK_OF_ANOTHER_USER when a folder on the way is such a link;
// PIPE_/DEVICE_/SOCKET_/FILE_OF_ANOTHER_USER for what another user has at the last name in such
// a folder. Else the errno of the step that failed: ENOENT or ENOTDIR for a folder on the way,
// ELOOP past 40 links, EISDIR when the path names a folder.
std::expected<OutputPlace, int> place_output(const std::filesystem::path& path);

// Whether `hold_folder` makes the folders missing on the way (as `mkdir -p`, each for everyone
// less the umask).
enum class Folders : bool { found, made };

// The folder `path` names, opened by the same walk and the same refusals of links (its last name
// too); ENOTDIR when it is not a folder.
std::expected<HeldFolder, int> hold_folder(const std::filesystem::path& path, Folders folders = Folders::found);

// Opens the output `path` with open(2)'s `flags` (O_CREAT among them to make it) and `mode`,
// through `place_output` and never through a link at the last name: for a file written where it
// is (a log appended to). A folder fails with EISDIR; one of this process's descriptors is
// opened anew through the descriptor folder. The descriptor, or the errno (or refusal) of the
// step that failed.
std::expected<int, int> open_output(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// The descriptor of this process that `path` names through the kernel's descriptor folders
// (/dev/fd, /proc/self/fd, the same folders under the number of the process or of any of its
// threads, and the links to them such as /dev/stdout), or -1 for any other path.
// Looks at links and folders only, never at the descriptor itself.
int own_descriptor(const std::filesystem::path& path);

}  // namespace korvane_base
