#pragma once
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane_test {

// Has the code and the static data of the program and its libraries mapped in now (the files'
// mappings only, never the heap or the stacks), so that the page faults a test counts afterwards
// are memory met for the first time rather than code run for the first time. Where the system
// cannot populate a mapping, it is left as it is.
inline void map_program_in() {
#if defined(MADV_POPULATE_READ) && defined(MADV_POPULATE_WRITE)
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (path.empty() || path.front() != '/' || perms.size() < 4 || perms[0] != 'r') continue;
        const auto dash = range.find('-');
        const std::uintptr_t from = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
        // A private writable mapping (a library's data) is written the first time as well: it gets
        // its own copy of the page then.
        const int advice = perms[1] == 'w' && perms[3] == 'p' ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
        (void)madvise(reinterpret_cast<void*>(from), to - from, advice);
    }
#endif
}

}  // namespace korvane_test
