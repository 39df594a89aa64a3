/*
 * Wraps the toolkit's stock OpenGL 3 backend and adds plain GL calls for picture textures.
 * Construction and destruction start and shut down that backend, so the GL context has to be
 * current for both and for each call between them. In a frame, `begin` comes before the toolkit's
 * own frame start and `draw` after it has rendered.
 */
#include "korvane/live/gui/kit/renderer.hpp"

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <GL/gl.h>

#include <cstdint>

#include "platform/picture/image.hpp"

namespace korvane::live::gui::kit {

Renderer::Renderer() { ImGui_ImplOpenGL3_Init("#version 130"); }

Renderer::~Renderer() { ImGui_ImplOpenGL3_Shutdown(); }

void Renderer::begin() { ImGui_ImplOpenGL3_NewFrame(); }

void Renderer::fonts_changed() {
    // The old texture goes first, because creating one overwrites the backend's stored name and
    // would leave the old one allocated.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

void Renderer::draw(ImDrawData* data) { ImGui_ImplOpenGL3_RenderDrawData(data); }

}  // namespace korvane::live::gui::kit

namespace korvane::live::gui::kit {

void* Renderer::texture(const platform::picture::Rgba& picture) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // count as incomplete and not sample the picture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(picture.width),
                 static_cast<GLsizei>(picture.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name));
}

void Renderer::release(void* texture) {
    const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
    glDeleteTextures(1, &name);
}

}  // namespace korvane::live::gui::kit

namespace korvane::live::gui::kit {

// The largest side, or 0 when the query leaves nothing usable.
std::uint32_t Renderer::max_texture_side() const {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side > 0 ? static_cast<std::uint32_t>(side) : 0;
}

}  // namespace korvane::live::gui::kit
