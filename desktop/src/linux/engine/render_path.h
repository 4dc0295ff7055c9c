#pragma once

// How WebKit should draw pages on this machine.
//
// WebKit's accelerated compositing draws every layer through OpenGL. With a
// real GPU that is the fast path; with a software rasteriser (Mesa's
// llvmpipe, softpipe or swrast, as on most virtual machines, remote desktops
// and virtual displays) the same work runs on the CPU through an emulated GL
// and the first paint comes seconds later, with about a hundred MiB more
// memory, than with WebKit's plain CPU painting. So the renderer is probed
// once, before the first web view exists: EGL is initialised on the display
// GDK uses (X11 or Wayland), a context is made current without a surface and
// GL_RENDERER is read. A software renderer, or no usable EGL at all, turns
// compositing off for every web view; a hardware renderer keeps WebKit's
// default. WebKit's own switches win over the probe: when
// WEBKIT_DISABLE_COMPOSITING_MODE or WEBKIT_FORCE_COMPOSITING_MODE is set,
// nothing is probed and WebKit decides as it always does.
//
// A machine with no GPU device node at all (no DRM render node, no NVIDIA or
// WSL device) can only draw GL in software, and there the probe is
// not run: it would load Mesa's rasteriser and LLVM into this process, about
// 25 MiB, only to hear "llvmpipe". GTK and WebKit's UI side would load them
// as well, for nothing GTK draws here and nothing a page without compositing
// needs, so before GTK starts their switches are set to keep them out:
// GDK_GL=disable (read by gtk_init alone, and unset again right after it),
// WEBKIT_DISABLE_DMABUF_RENDERER=1 and WEBKIT_WEB_RENDER_DEVICE_FILE (the
// device WebKit would otherwise ask EGL for, which names none here). A value
// the user set is kept, and the applications Uvo opens get none of these.

#include <filesystem>
#include <string_view>
#include <system_error>

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace uvo::linux_backend {

enum class RenderPath {
    WebKitDefault,  // a hardware renderer, or the user chose through WebKit's variables
    Software,       // no GPU: accelerated compositing off
};

// True for the GL_RENDERER names of Mesa's software rasterisers. Hardware
// drivers may name LLVM too (radeonsi does), so the rasteriser's own name is
// looked for.
[[nodiscard]] inline bool is_software_renderer(std::string_view gl_renderer)
{
    for (std::string_view const software : { "llvmpipe", "softpipe", "swrast", "Software Rasterizer" }) {
        if (gl_renderer.find(software) != std::string_view::npos)
            return true;
    }
    return false;
}

// Whether `devices` (/dev) holds a node a GPU driver could draw with: a DRM
// render node (a display-only device, such as a virtual machine's simple
// frame buffer, has a card node alone), NVIDIA's control device or WSL's.
[[nodiscard]] inline bool has_gpu_device(std::filesystem::path const& devices)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    }
    for (char const* node : { "nvidiactl", "dxg" }) {
        if (std::filesystem::exists(devices / node, error))
            return true;
    }
    return false;
}

// Main thread, before gtk_init: decides the path where no GPU device exists
// and sets the switches above; leaves the rest to render_path().
void choose_render_path_before_gtk();
// Right after gtk_init: GDK_GL has been read, and is not left for children.
void forget_gtk_switch();
// Removes the engine's switches set above from what `context` passes on.
void keep_engine_switches_from(GAppLaunchContext* context);

// The path chosen before GTK started, or else probed once per process (the
// answer is kept); main thread, after GTK is initialised.
[[nodiscard]] RenderPath render_path();

}  // namespace uvo::linux_backend
