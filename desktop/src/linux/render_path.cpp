#include "render_path.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace uvo::linux_backend {

namespace {

// The EGL display of the windowing system GDK runs on, or no display.
EGLDisplay platform_display()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base"))
        return EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
#endif
    return EGL_NO_DISPLAY;
}

// GL_RENDERER of an OpenGL ES 2 context on `egl`, made current without a
// surface; nullopt when any step fails.
std::optional<std::string> renderer_name(EGLDisplay egl)
{
    if (!epoxy_has_egl_extension(egl, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_ES_API))
        return std::nullopt;
    std::array<EGLint, 5> const config_attributes { EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE };
    EGLConfig config {};
    EGLint count = 0;
    if (!eglChooseConfig(egl, config_attributes.data(), &config, 1, &count) || count < 1)
        return std::nullopt;
    std::array<EGLint, 3> const context_attributes { EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE };
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_attributes.data());
    if (context == EGL_NO_CONTEXT)
        return std::nullopt;
    std::optional<std::string> name;
    if (eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (auto const* text = reinterpret_cast<char const*>(glGetString(GL_RENDERER)))
            name = text;
        (void)eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);  // released just below
    }
    (void)eglDestroyContext(egl, context);  // a probe context: nothing to keep
    return name;
}

RenderPath probe()
{
    if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE"))
        return RenderPath::WebKitDefault;
    EGLDisplay egl = platform_display();
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr))
        return RenderPath::Software;
    auto const name = renderer_name(egl);
    // Terminated again, so that WebKit meets the display as it would have
    // without the probe.
    (void)eglTerminate(egl);
    return name && !is_software_renderer(*name) ? RenderPath::WebKitDefault : RenderPath::Software;
}

}  // namespace

RenderPath render_path()
{
    static RenderPath const path = probe();
    return path;
}

}  // namespace uvo::linux_backend
