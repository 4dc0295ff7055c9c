#include "default_icon.h"

namespace uvo::windows_backend {

namespace {

// A screen device context for GetDIBits, released on scope exit.
class ScreenDc {
public:
    ScreenDc()
        : m_dc(::GetDC(nullptr))
    {
    }
    ~ScreenDc()
    {
        if (m_dc != nullptr)
            (void)::ReleaseDC(nullptr, m_dc); // nothing to do if it cannot be released
    }
    ScreenDc(ScreenDc const&) = delete;
    ScreenDc& operator=(ScreenDc const&) = delete;
    [[nodiscard]] HDC get() const { return m_dc; }

private:
    HDC m_dc;
};

// The bitmap as 32-bit BGRA rows, top to bottom.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_bgra(HDC dc, HBITMAP bitmap, LONG width, LONG height)
{
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) != height)
        return std::nullopt;
    return pixels;
}

}  // namespace

std::optional<RgbaImage> icon_to_rgba(HICON icon)
{
    if (icon == nullptr)
        return std::nullopt;
    ICONINFO info {};
    if (::GetIconInfo(icon, &info) == 0)
        return std::nullopt;
    // GetIconInfo hands over copies of both bitmaps: they are ours to delete.
    struct Bitmaps {
        ICONINFO& info;
        ~Bitmaps()
        {
            if (info.hbmColor != nullptr)
                (void)::DeleteObject(info.hbmColor);
            if (info.hbmMask != nullptr)
                (void)::DeleteObject(info.hbmMask);
        }
    } const owned { info };
    if (info.hbmColor == nullptr)
        return std::nullopt; // monochrome

    BITMAP colour {};
    if (::GetObjectW(info.hbmColor, sizeof colour, &colour) == 0 || colour.bmWidth <= 0 || colour.bmHeight <= 0)
        return std::nullopt;
    ScreenDc const dc;
    if (dc.get() == nullptr)
        return std::nullopt;
    auto bgra = read_bgra(dc.get(), info.hbmColor, colour.bmWidth, colour.bmHeight);
    if (!bgra)
        return std::nullopt;

    RgbaImage image { static_cast<std::uint32_t>(colour.bmWidth), static_cast<std::uint32_t>(colour.bmHeight), std::move(*bgra) };
    bool any_alpha = false;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::swap(image.pixels[i], image.pixels[i + 2]); // BGRA to RGBA
        any_alpha = any_alpha || image.pixels[i + 3] != 0;
    }
    if (!any_alpha) {
        // The mask, read as 32-bit colour: a set bit is white, a clear one black.
        auto mask = info.hbmMask != nullptr ? read_bgra(dc.get(), info.hbmMask, colour.bmWidth, colour.bmHeight) : std::nullopt;
        if (!mask)
            return std::nullopt;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4)
            image.pixels[i + 3] = (*mask)[i] == 0 ? 0xFF : 0x00;
    }
    return image;
}

std::optional<RgbaImage> load_default_window_icon(HMODULE module, SystemMetric const& metric)
{
    if (module == nullptr)
        return std::nullopt;
    int width = metric(SM_CXICON);
    int height = metric(SM_CYICON);
    if (width <= 0)
        width = 32;
    if (height <= 0)
        height = 32;
    auto* icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(kAppIconGroup), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (icon == nullptr)
        return std::nullopt;
    auto image = icon_to_rgba(icon);
    (void)::DestroyIcon(icon); // the image is a copy
    return image;
}

}  // namespace uvo::windows_backend
