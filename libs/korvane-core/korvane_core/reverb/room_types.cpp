/*
 * Holds the fixed table of named rooms and the lookup that turns a reverb_character value into one
 * of its rows. The lookup goes purely by position, so a row's place in the table, and not the
 * number written in it, decides which character selects it. Each row is filled by position too:
 * its values must stand in the field order of RoomType, and two numbers swapped within a row still
 * compile. The initialiser is a constant expression, so the table is ready before any code that
 * runs at start-up, and nothing here changes it afterwards.
 */
#include "korvane_core/reverb/room_types.hpp"

namespace korvane_core::reverb {

// clang-format off
const std::array<RoomType, 28> room_types{{
    // ch  name             description                                              amount decay size  pre  bright  len  wid  hgt  lo    hi    scat dist hp   vol  plate  open
    {1,  "Ambience",       "a touch of air, no audible tail",                         0.15, 0.4,  0.35, 0,   0.6,   1.4, 1.1, 1,    0.9,  0.7,  0.5,  0.9, 120, 1,  false, false},
    {2,  "Practice Room",  "a small bare room, close walls",                          0.16, 0.35, 0.05, 0,   0.5,   1.3, 1,   0.8,  0.95, 0.75, 0.25, 1,   110, 1,  false, false},
    {3,  "Small Room",     "close, short and natural",                                0.2,  0.5,  0.15, 2,   0.5,   1.5, 1.1, 0.8,  0.95, 0.7,  0.4,  1,   100, 1,  false, false},
    {4,  "Living Room",    "a living room at home: short and warm",                   0.2,  0.7,  0.2,  3,   0.35,  1.6, 1.2, 0.75, 1,    0.55, 0.5,  1,   90,  1,  false, false},
    {5,  "Wood Room",      "a lively panelled room",                                  0.22, 0.8,  0.25, 4,   0.6,   1.5, 1.1, 0.9,  1,    0.85, 0.6,  1.1, 90,  1,  false, false},
    {6,  "Studio",         "a treated recording room",                                0.22, 0.9,  0.3,  6,   0.55,  1.5, 1.2, 0.8,  0.85, 0.7,  0.6,  0.8, 100, 1,  false, false},
    {7,  "Live Room",      "a studio's big live room",                                0.24, 1.1,  0.4,  8,   0.6,   1.6, 1.2, 0.9,  0.95, 0.8,  0.55, 1,   90,  1,  false, false},
    {8,  "Salon",          "a drawing room with a grand in it",                       0.25, 1.1,  0.4,  8,   0.5,   1.7, 1.1, 0.8,  1.05, 0.65, 0.5,  1.1, 85,  1,  false, false},
    {9,  "Jazz Club",      "low ceiling, close and dark",                             0.2,  0.8,  0.4,  5,   0.35,  1.6, 1.3, 0.45, 0.95, 0.55, 0.6,  0.9, 100, 1,  false, false},
    {10, "Chamber",        "a small hall: clear and present",                         0.25, 1.3,  0.45, 10,  0.55,  1.8, 1.1, 0.9,  1.05, 0.75, 0.5,  1.1, 85,  1,  false, false},
    {11, "Scoring Stage",  "wide, controlled, detailed",                              0.26, 1.5,  0.7,  14,  0.55,  1.5, 1.3, 0.7,  1,    0.75, 0.6,  1,   85,  1,  false, false},
    {12, "Chamber Hall",   "a mid-size hall for a soloist",                           0.28, 1.8,  0.65, 16,  0.5,   2,   1.1, 0.9,  1.1,  0.75, 0.5,  1.2, 80,  1,  false, false},
    {13, "Opera House",    "large but dry, voices first",                             0.26, 1.4,  0.9,  20,  0.45,  1.7, 1.4, 1.1,  1,    0.65, 0.6,  1.3, 85,  1,  false, false},
    {14, "Shoebox Hall",   "narrow and tall: reflections from the sides",             0.3,  2,    0.8,  18,  0.5,   2.4, 1,   0.9,  1.15, 0.78, 0.45, 1.4, 75,  1,  false, false},
    {15, "Concert Hall",   "the classic concert sound",                               0.3,  2.3,  0.85, 22,  0.45,  2,   1.2, 0.85, 1.15, 0.75, 0.5,  1.4, 75,  1,  false, false},
    {16, "Modern Hall",    "wide and clear, less bass",                               0.28, 1.9,  0.9,  20,  0.6,   1.4, 1.3, 0.7,  1.05, 0.8,  0.6,  1.1, 85,  1,  false, false},
    {17, "Bright Hall",    "a hall that keeps its highs",                             0.3,  2.2,  0.85, 22,  0.8,   2,   1.2, 0.9,  1.1,  0.9,  0.45, 1.3, 80,  1,  false, false},
    {18, "Dark Hall",      "a large, warm, soft hall",                                0.3,  2.5,  0.85, 25,  0.15,  2,   1.3, 0.85, 1.25, 0.6,  0.6,  1.5, 70,  1,  false, false},
    {19, "Large Hall",     "a big, spacious hall",                                    0.32, 3,    1,    30,  0.4,   2.1, 1.3, 0.9,  1.2,  0.72, 0.5,  1.6, 70,  1,  false, false},
    {20, "Chapel",         "a small stone chapel",                                    0.3,  2.2,  0.55, 20,  0.5,   2.2, 0.9, 1.1,  1.15, 0.85, 0.3,  1.5, 80,  1,  false, false},
    {21, "Church",         "stone, long and bright-ish",                              0.3,  2.8,  0.8,  30,  0.45,  2.5, 1,   1.1,  1.2,  0.85, 0.3,  1.8, 75,  1,  false, false},
    {22, "Cathedral",      "huge and very long",                                      0.35, 4,    1,    45,  0.3,   3,   1.1, 1.3,  1.3,  0.8,  0.3,  2.2, 70,  1,  false, false},
    {23, "Plate",          "dense, bright studio plate",                              0.25, 1.6,  0,    20,  0.8,   1,   1,   1,    1.25, 0.8,  0,    1,   110, 1,  true,  false},
    {24, "Dark Plate",     "a damped plate: smooth and soft",                         0.25, 1.3,  0,    15,  0.3,   1,   1,   1,    1.15, 0.6,  0,    1,   110, 1,  true,  false},
    {25, "School Gym",     "a big hard box: long, bright, fluttering",                0.28, 2.6,  0.75, 15,  0.6,   1.5, 1,   0.4,  0.95, 0.85, 0.15, 1.3, 85,  1,  false, false},
    {26, "Banquet Hall",   "wide and low, carpet and drapes: big but dry",            0.24, 1.2,  0.75, 12,  0.35,  1.6, 1,   0.2,  1,    0.55, 0.6,  1.2, 90,  1,  false, false},
    {27, "Stadium",        "open air: echoes off the far stands, little tail",        0.3,  2.2,  1,    60,  0.4,   1.3, 1,   0.25, 1,    0.6,  0.3,  0.6, 100, 40, false, true},
    {28, "Cavern",         "vaster than a cathedral: very long, dark, smeared",       0.35, 7,    1,    50,  0.3,   2.2, 1.4, 0.8,  1.3,  0.6,  0.8,  2.2, 65,  8,  false, false},
}};
// clang-format on

const RoomType* room_type(std::uint64_t character) noexcept {
    // The test for zero has to come before the subtraction below: character is unsigned, so 0 - 1
    // would wrap to the largest 64-bit value and index far outside the table. A negative number
    // converted to this type arrives as a huge value and fails the upper test. With 28 rows, 0 and
    // 29 both give null, while 1 and 28 pass and read the first and last rows. The upper limit
    // comes from the array itself, so it follows the declared size if that changes.
    if (character < 1 || character > room_types.size()) return nullptr;
    // Character 23 reads index 22, the Plate row. The row's own character field is not compared,
    // so a row inserted in the middle would shift every later room to a new number; keep the
    // numbers and the positions in step. A row left out without lowering the array size would
    // leave a zero-filled entry at the end, which this would return like any other. The pointer
    // refers to static storage, so a caller may keep it for the life of the program and must not
    // free it.
    return &room_types[character - 1];
}

}  // namespace korvane_core::reverb
