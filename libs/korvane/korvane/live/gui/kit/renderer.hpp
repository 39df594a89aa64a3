#pragma once
#include <cstdint>

struct ImDrawData;

namespace platform::picture {
struct Rgba;
}

// The toolkit's OpenGL 3 painter. Made after the window's GL context is current and used only on
// the thread that holds it; the font texture is made again whenever the atlas is rebuilt.
namespace korvane::live::gui::kit {

class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Before the toolkit's frame starts.
    void begin();
    // After the atlas was rebuilt: uploads it as the new font texture.
    void fonts_changed();
    // Paints a finished frame into the current framebuffer.
    void draw(ImDrawData* data);
    // Uploads a picture as a texture with linear filtering; it lives as long as the GL context.
    void* texture(const platform::picture::Rgba& picture);
    // Releases a texture `texture` gave.
    static void release(void* texture);
    // The largest texture side the driver takes.
    std::uint32_t max_texture_side() const;
};

}  // namespace korvane::live::gui::kit
