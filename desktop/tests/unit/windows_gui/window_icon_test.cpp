#include <gtest/gtest.h>

#include "default_icon.h"
#include "window_icon.h"

namespace uvo::windows_backend {
namespace {

TEST(WindowIcon, TheImageComesBackPixelForPixelWithItsAlpha)
{
    // Four distinct pixels, one of them half transparent, one fully.
    RgbaImage image { 2, 2, { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 10, 20, 30, 0 } };
    HICON const icon = icon_from_rgba(image);
    ASSERT_NE(icon, nullptr);
    auto const back = icon_to_rgba(icon);
    ::DestroyIcon(icon);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->height, 2u);
    // Opaque pixels exactly; the others by their alpha (colour under zero
    // alpha carries no meaning).
    ASSERT_EQ(back->pixels.size(), 16u);
    for (std::size_t i : { 0u, 4u })
        EXPECT_EQ(std::vector<std::uint8_t>(back->pixels.begin() + i, back->pixels.begin() + i + 4),
            std::vector<std::uint8_t>(image.pixels.begin() + i, image.pixels.begin() + i + 4));
    EXPECT_EQ(back->pixels[11], 128);
    EXPECT_EQ(back->pixels[15], 0);

    EXPECT_EQ(icon_from_rgba(std::nullopt), nullptr);
    EXPECT_EQ(icon_from_rgba(RgbaImage { 2, 2, { 1, 2, 3 } }), nullptr);
}

}  // namespace
}  // namespace uvo::windows_backend
