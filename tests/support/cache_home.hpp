#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane_test {

// Points XDG_CACHE_HOME at `folder` while it lives, then gives the process back the value it had:
// a later case in the same process would otherwise make its cache files again in a folder already
// removed, and leave them behind. Declared after the folder it names, so it goes first.
class CacheHome {
public:
    explicit CacheHome(const std::filesystem::path& folder) {
        if (const char* value = std::getenv("XDG_CACHE_HOME")) kept_ = value;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~CacheHome() {
        if (kept_) ::setenv("XDG_CACHE_HOME", kept_->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
    }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

private:
    std::optional<std::string> kept_;
};

}  // namespace korvane_test
