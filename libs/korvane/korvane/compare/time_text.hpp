#pragma once
#include <string>

namespace korvane::compare {

// A time as the compare command writes it everywhere (its list, its screen, its marks): whole
// minutes, a colon, and the seconds with one decimal padded to four characters: 64.2 s is
// "1:04.2", 7.5 s "0:07.5". Seconds that round up to 60.0 carry into the minutes (59.97 s is
// "1:00.0"). For times of zero and up.
std::string time_text(double seconds);

}  // namespace korvane::compare
