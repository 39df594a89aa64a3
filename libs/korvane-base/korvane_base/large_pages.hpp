#pragma once
#include <cstddef>

namespace korvane_base {

// Asks the kernel to back the whole 2 MiB stretches of [data, data + bytes) with large pages. A
// buffer of many megabytes that is filled once (a decoded take, a file's image) otherwise takes
// one page fault per 4 KiB on its first touch, and on a virtual machine those faults cost more
// than filling it. Advice only: small buffers are left alone and a refusal is ignored. Call it
// before the first write, on memory the caller owns; it changes no contents.
void advise_large_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace korvane_base
