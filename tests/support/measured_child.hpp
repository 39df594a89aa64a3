#pragma once
#include <functional>
#include <string>

namespace korvane_test {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or 0 when it cannot be read.
long resident_kb(const char* field);

// Makes the resident peak (VmHWM) what the process holds now, where the kernel lets it.
void reset_resident_peak();

// What one piece of work did in a child process of its own.
struct Measured {
    std::string said;      // what the work returned; empty when the child did not finish
    bool finished = false;  // false: it crashed, or was killed after the time limit
    // The processor time the child spent (user and system), not the time it waited for a core:
    // tests run many at once, and a child kept waiting by its neighbours has not been slow.
    double seconds = 0;
    long grown_kb = 0;      // the most resident memory it held beyond what the child began with
};

// Runs `work` in a forked child and measures it: the child's resident peak is reset at its start
// (and its starting size subtracted), so memory this test program already held does not count,
// and what `work` allocates and frees again still does. A child still running after `kill_after`
// seconds is killed, so work that never ends fails its test instead of holding it. `work` must
// not use the test framework's assertions (they would be lost with the child): it returns what
// the parent is to check. Only for work done on the calling thread: the child has no other.
// Outside sanitizer builds the child's address space is held to 2 GiB beyond what it began with.
Measured measured_in_child(const std::function<std::string()>& work, double kill_after = 60);

}  // namespace korvane_test
