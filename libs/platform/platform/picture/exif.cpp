/*
 * Wraps a bare TIFF block in the form libexif accepts and reads the orientation tag from its first
 * directory, giving 1 when the block or a usable tag is absent.
 */
#include <array>
#include <cstring>
#include <libexif/exif-data.h>
#include <vector>

#include "platform/picture/decode.hpp"

namespace platform::picture {

std::uint16_t exif_orientation(std::span<const std::uint8_t> tiff) {
    // libexif reads a block as a JPEG's APP1 holds it: behind the "Exif\0\0" mark.
    constexpr std::array<std::uint8_t, 6> mark{'E', 'x', 'i', 'f', 0, 0};
    // Keeps the marked block's length within the unsigned int that libexif takes.
    if (tiff.size() > 0xFFFF'FFFFu - mark.size()) return 1;
    std::vector<std::uint8_t> block(mark.begin(), mark.end());
    block.insert(block.end(), tiff.begin(), tiff.end());
    ExifData* data = exif_data_new_from_data(block.data(), static_cast<unsigned int>(block.size()));
    if (!data) return 1;
    std::uint16_t orientation = 1;
    if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2)
        orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
    // The entry belongs to the data, so its value is read out before this.
    exif_data_unref(data);
    return orientation;
}

}  // namespace platform::picture
