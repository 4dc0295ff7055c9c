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

#include <string_view>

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

// Probes once per process (the answer is kept); main thread, after GTK is
// initialised.
[[nodiscard]] RenderPath render_path();

}  // namespace uvo::linux_backend
