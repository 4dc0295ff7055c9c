#include "render_path.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <unistd.h>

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

TEST(RenderPath, GpuDevicesAreTheNodesADriverCouldDrawWith)
{
    struct Case {
        char const* name;
        std::initializer_list<char const*> nodes;
        bool gpu;
    };
    Case const cases[] {
        { "nothing under /dev", {}, false },
        { "an empty dri folder", { "dri/" }, false },
        { "only dri's link folders", { "dri/by-path/" }, false },
        { "a render node", { "dri/renderD128" }, true },
        { "a display-only card", { "dri/card0" }, false },
        { "a card and its render node", { "dri/card1", "dri/renderD128" }, true },
        { "NVIDIA's control device", { "nvidiactl" }, true },
        { "WSL's GPU", { "dxg" }, true },
        { "unrelated devices", { "null", "fb0", "dri0" }, false },
    };
    auto const base = std::filesystem::temp_directory_path() / ("uvo-dev-" + std::to_string(::getpid()));
    for (auto const& c : cases) {
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        for (std::string node : c.nodes) {
            if (node.ends_with('/')) {
                std::filesystem::create_directories(base / node);
            } else {
                std::filesystem::create_directories((base / node).parent_path());
                std::ofstream(base / node).put('\n');
            }
        }
        EXPECT_EQ(has_gpu_device(base), c.gpu) << c.name;
    }
    std::filesystem::remove_all(base);
    EXPECT_FALSE(has_gpu_device(base)) << "a missing folder";
}

}  // namespace
}  // namespace uvo::linux_backend
