#pragma once
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "korvane_base/mapped_blocks.hpp"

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

// What the program keeps alive: the heap in use and the large blocks in mappings of their own,
// which the heap's figures do not count.
inline std::size_t live_bytes() { return heap_in_use() + korvane_base::mapped_bytes(); }

// Fresh pages a comparison of threads' page faults allows per run, over what the program's own
// work explains: the kernel now and then moves a page a thread has met already (compacting
// memory when the machine is busy), and the thread meets it again as a minor fault. A new
// engine whose blocks meet their pages for the first time shows hundreds.
inline constexpr std::uint64_t PAGES_THE_KERNEL_MOVES = 4;

// Minor page faults of the calling thread so far: pages it met for the first time.
inline std::uint64_t thread_minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

// Minor page faults so far of this process's threads whose name starts with `prefix`
// ("korvane layer" for the layer pool's).
inline std::uint64_t minor_faults_of_threads(std::string_view prefix) {
    std::uint64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string at = std::string("/proc/self/task/") + task->d_name;
        std::ifstream comm(at + "/comm");
        std::string name;
        if (!std::getline(comm, name) || !name.starts_with(prefix)) continue;
        std::ifstream stat(at + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The fields after the name, which is in parentheses and may hold spaces: state first,
        // the minor faults the eighth.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 8 && fields >> field; ++i) {
        }
        total += std::stoull(field);
    }
    closedir(tasks);
    return total;
}

}  // namespace korvane_test
