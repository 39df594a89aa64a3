#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

// The product a program speaks for. Each program's entry sets the current product before it does
// anything else; readers on any thread then see it, or the guitar product while it is unset.
// Everything here is constant data or a once-set atomic reference: safe from any thread, no
// allocation.
namespace korvane::product {

// A knob name with the value the product's default sound gives it.
using KnobSetting = std::pair<std::string_view, double>;

// One product's fixed record. Texts are UTF-8; the pictures are PNG files built into the program.
struct Product {
    std::string_view name;                       // window title, folders, messages, built-in filter
    std::string_view cli_name;                   // the command-line tool's name in help and version
    std::string_view help_address;               // the online help the desktop's help dialog opens
    std::string_view description;                // one sentence
    std::string_view default_sound_name;         // how the base sound "default" is shown
    std::string_view default_sound_description;  // shown beside it in preset lists
    std::span<const KnobSetting> default_knobs;  // over the table defaults, in this order
    std::uint16_t default_osc_port;              // when neither command line nor settings name one
    std::string_view icon_file;                  // 256 x 256 RGBA: window icon
    std::string_view banner_file;                // 2079 x 756 RGB: the desktop window's banner

    // The PNG bytes of the pictures.
    std::string_view icon() const noexcept;
    std::string_view banner() const noexcept;
};

// The guitar product's default sound over the knob table's defaults.
inline constexpr KnobSetting GUITAR_DEFAULT_KNOBS[] = {
    {"pluck_vary", 0.2},           {"pickup_mix", 0},        {"body_mix", 1},
    {"string_hf", 1000},           {"string_sustain", 12},   {"string_plain_sustain", 1.33},
    {"string_plain_hf", 100000},   {"string_plain_knee", 3000}, {"string_life", 1},
    {"body_radiate", 8},           {"pluck_point", 0.065},   {"string_stiffness", 4},
    {"pluck_soft", 0.45},          {"gain", -1.4},           {"pick_attack", 3},
    {"pick_attack_hz", 7000},      {"pick_attack_ms", 100},  {"pluck_place_vary", 0.012},
    {"pluck_spread", 0.03},
};

// The only product record the programs carry.
inline constexpr Product GUITAR{
    .name = "Korvane",
    .cli_name = "korvane-cli",
    // The product has no help site yet; the reserved domain keeps the address from resolving
    // to someone else's.
    .help_address = "https://help.korvane.invalid/",
    .description = "Korvane is a modeled guitar, made from the physics of plucked strings and the guitar's body: "
                   "choose a preset, or shape it with the sliders.",
    .default_sound_name = "Durezad Ezurazev Udediv",
    .default_sound_description = "A steel-string acoustic that fits anywhere: clear and balanced, a warm body under "
                                 "bright strings, strummed or picked",
    .default_knobs = GUITAR_DEFAULT_KNOBS,
    .default_osc_port = 9313,
    .icon_file = "icon.png",
    .banner_file = "banner.png",
};

// The running product: the one set first, else GUITAR.
const Product& current() noexcept;

// Makes `product` the running product unless one was set before; true when this call set it.
// The record must live for the rest of the process.
bool set_current(const Product& product) noexcept;

}  // namespace korvane::product
