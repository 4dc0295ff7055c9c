#include "render_path.h"

#include <gtest/gtest.h>

namespace uvo::linux_backend {
namespace {

TEST(RenderPath, SoftwareRenderersAreToldFromGpusThatNameLlvm)
{
    struct Case {
        char const* renderer;
        bool software;
    };
    Case const cases[] {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Mesa DRI swrast", true },
        { "Software Rasterizer", true },
        { "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "NVIDIA GeForce GTX 1650/PCIe/SSE2", false },
        { "virgl (Intel(R) UHD Graphics 630)", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace uvo::linux_backend
