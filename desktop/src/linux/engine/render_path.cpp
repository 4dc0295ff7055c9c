#include "render_path.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace uvo::linux_backend {

namespace {

// Main thread only.
std::optional<RenderPath> g_chosen;
bool g_gtk_switch_set = false;
std::vector<char const*> g_engine_switches_set;

bool webkit_decides()
{
    return std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
}

// Sets `name` unless the user did; whether it was set here.
bool set_unless_set(char const* name, char const* value)
{
    if (g_getenv(name))
        return false;
    return g_setenv(name, value, TRUE);  // fails only on an invalid name
}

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
    if (webkit_decides())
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

void choose_render_path_before_gtk()
{
    if (webkit_decides() || has_gpu_device("/dev"))
        return;
    g_chosen = RenderPath::Software;
    g_gtk_switch_set = set_unless_set("GDK_GL", "disable");
    // "none" opens no device; with the DMA-BUF renderer off no web process
    // asks for one.
    for (auto [name, value] : { std::pair { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" }, std::pair { "WEBKIT_WEB_RENDER_DEVICE_FILE", "none" } }) {
        if (set_unless_set(name, value))
            g_engine_switches_set.push_back(name);
    }
}

void forget_gtk_switch()
{
    if (std::exchange(g_gtk_switch_set, false))
        g_unsetenv("GDK_GL");
}

void keep_engine_switches_from(GAppLaunchContext* context)
{
    for (char const* name : g_engine_switches_set)
        g_app_launch_context_unsetenv(context, name);
}

RenderPath render_path()
{
    if (!g_chosen)
        g_chosen = probe();
    return *g_chosen;
}

}  // namespace uvo::linux_backend
