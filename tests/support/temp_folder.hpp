#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace korvane_test {

// A fresh folder under the system's temporary folder, named for the process and a label (the
// test's name), removed with everything in it when the object goes. Rights taken away by a test
// are given back first, so the removal cannot fail on them.
class TempFolder {
public:
    explicit TempFolder(const std::string& label)
        : path_(std::filesystem::temp_directory_path() / ("korvane-" + std::to_string(::getpid()) + "-" + flat(label))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    // One folder, not a folder in a folder: a parameterised case's name ("Corners/0") has a slash,
    // and its removal would leave the outer folder behind.
    static std::string flat(std::string label) {
        for (char& c : label)
            if (c == '/') c = '_';
        return label;
    }

    std::filesystem::path path_;
};

}  // namespace korvane_test
