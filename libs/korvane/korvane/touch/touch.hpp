#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The velocity response curve: how hard a played note sounds for how hard a key was struck.
// The application keeps one per MIDI input in its settings (the one-line text form), the plug-in
// in its state; the player's velocity table plays it through `velocity_map`. Plain values, no
// heap data; every operation here is pure.
namespace korvane::touch {

enum class Shape : std::uint8_t {
    Linear = 0,  // y = x
    Light = 1,   // y = x ^ (2 ^ (-2 amount)): soft strokes come out louder
    Heavy = 2,   // y = x ^ (2 ^ (2 amount)): soft strokes come out softer
    Fixed = 3,   // y = 1
    Custom = 4,  // the eight drawn points, straight lines between them
};

struct ShapeRow {
    Shape shape;
    std::string_view label;
};

// The shapes with the labels the velocity-curve dialog lists, in tag order.
inline constexpr std::array<ShapeRow, 5> SHAPES{{
    {Shape::Linear, "Linear"},
    {Shape::Light, "Light"},
    {Shape::Heavy, "Heavy"},
    {Shape::Fixed, "Fixed"},
    {Shape::Custom, "Custom"},
}};

struct Touch {
    // The curve at x = 1/8, 2/8, …, 1, each 0 to 1 (the Custom shape).
    std::array<double, 8> points{0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
    // Strength of the Light and Heavy shapes, 0 to 1.
    double amount = 0.5;
    // The softest and loudest velocities the keyboard sends, 1 to 127.
    std::uint8_t softest = 1;
    std::uint8_t loudest = 127;
    Shape shape = Shape::Linear;
    // Shapes every note (on-screen keyboard, files, the composing program), not only the MIDI
    // input keyboard's.
    bool all_notes = false;

    // The curve's value at x (held within 0 … 1 first), from 0 to 1.
    double curve(double x) const noexcept;

    // Sets this curve's eight points to `other`'s curve at 1/8, 2/8, …, 1; nothing else changes.
    // Switching to the Custom shape starts the drawing from the curve that was in use.
    void as_drawn(const Touch& other) noexcept;

    // The one-line text form: "custom 0.500 1 127 0.1250 … 1.0000 all".
    std::string text() const;

    // Reads the text form; nothing when the text is not one (nothing is half applied).
    static std::optional<Touch> from_text(std::string_view text);

    // The velocity map this curve stands for: entry v (1 to 127) is the velocity played for an
    // incoming velocity v. Entry 0 is 0 here; the table that receives the map keeps its own.
    std::array<std::uint8_t, 128> velocity_map() const noexcept;

    friend bool operator==(const Touch&, const Touch&) = default;
};

}  // namespace korvane::touch
