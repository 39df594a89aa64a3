#pragma once
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace korvane_test {

// A number field of this process's /proc status ("VmRSS" in kB, "Threads"); 0 when missing.
inline long status_field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the program holds from the heap now, over every arena and the large blocks mapped apart.
// Unlike the resident size it does not count what the allocator keeps after a free for later
// use, so it shows what is kept alive rather than where the allocator stands. Under a sanitizer,
// whose allocator stands in for the C library's (whose counts then stay still), the sanitizer's
// own count of what is allocated and not freed.
inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace korvane_test
