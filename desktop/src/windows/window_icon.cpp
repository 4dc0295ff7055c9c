/*
 * Builds an icon from RGBA pixels through two temporary bitmaps, one for colour and one for the
 * mask. CreateIconIndirect copies both, so they are deleted here whether or not it succeeds, and
 * only the icon passes to the caller.
 */
#include "window_icon.h"

#include <vector>

namespace uvo::windows_backend {

HICON icon_from_rgba(std::optional<RgbaImage> const& image)
{
    // The exact size check keeps the copy below inside the bitmap: a 16 by 16 image must hold 1024
    // bytes.
    if (!image || image->width == 0 || image->height == 0 || image->pixels.size() != std::size_t { image->width } * image->height * 4)
        return nullptr;
    BITMAPV5HEADER header {};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image->width);
    header.bV5Height = -static_cast<LONG>(image->height); // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC const screen = ::GetDC(nullptr);
    HBITMAP const colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO const*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!colour || !bits) {
        if (colour)
            ::DeleteObject(colour);
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    // The masks above put blue in the lowest byte, so red and blue swap places. Rows of 32-bit
    // pixels have no padding, so one index runs through the whole image.
    for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        out[i + 0] = image->pixels[i + 2]; // B
        out[i + 1] = image->pixels[i + 1]; // G
        out[i + 2] = image->pixels[i + 0]; // R
        out[i + 3] = image->pixels[i + 3]; // A
    }
    // With a 32-bit colour bitmap the alpha decides; the mask is all clear.
    std::vector<std::uint8_t> const clear(std::size_t { (image->width + 15) / 16 * 2 } * image->height, 0); // rows of whole words
    // CreateBitmap expects mask rows padded to 16 bits: a width of 17 takes (17 + 15) / 16 * 2 = 4
    // bytes.
    HBITMAP const mask = ::CreateBitmap(static_cast<int>(image->width), static_cast<int>(image->height), 1, 1, clear.data());
    ICONINFO info {};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON const icon = mask ? ::CreateIconIndirect(&info) : nullptr;
    ::DeleteObject(colour);
    if (mask)
        ::DeleteObject(mask);
    return icon;
}

}  // namespace uvo::windows_backend
