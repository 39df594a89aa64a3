#pragma once

namespace korvane_test {

// Whether this build runs under a sanitizer, which multiplies what a test costs: the heaviest
// tests keep to fewer cases there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif

}  // namespace korvane_test
