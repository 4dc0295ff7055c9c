// The one exported symbol of the GTK backend: the launcher loads this shared
// object as first instance only and calls uvo_backend_run. Nothing else is
// visible outside (see exports.map), and no exception crosses back.

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include <uvo/core/app.h>
#include <uvo/core/fatal.h>
#include <uvo/shell/backend_entry.h>

#include "accessibility.h"
#include "gtk_app.h"
#include "start_trace.h"
#include "engine/render_path.h"

namespace {

int run(UvoBackendStart const* start)
{
    using namespace uvo;
    linux_backend::trace_step("backend");
    if (!start || start->abi_version != kUvoBackendAbi || !start->config)
        core::fatal_stop(core::kStartupFailureMessage, "interface du module graphique incompatible");

    // Names the program for the window manager (WM_CLASS, the Wayland app id)
    // as the desktop entries name it.
    std::string const identifier(start->config->identity.identifier);
    std::string const product(start->config->identity.product_name);
    g_set_prgname(identifier.c_str());
    g_set_application_name(product.c_str());

    linux_backend::quiet_accessibility_without_bus();
    linux_backend::choose_render_path_before_gtk();
    // bwrap's try runs while GTK starts and the application is made.
    auto sandbox = linux_backend::SandboxCheck::start();

    // The command line stays the application's: GTK does not get to eat
    // arguments that look like its own options.
    if (!gtk_init_check(nullptr, nullptr))
        core::fatal_stop(core::kStartupFailureMessage, "aucun affichage graphique disponible");
    linux_backend::forget_gtk_switch();
    linux_backend::trace_step("gtk-init");

    auto backend = std::make_unique<linux_backend::GtkApp>(*start, linux_backend::UserFolders::from_environment(), std::move(sandbox));
    int const status = core::run_first_instance(*backend, *start->config, backend->args());
    backend.reset();
    return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int uvo_backend_run(UvoBackendStart const* start)
{
    return uvo::core::guarded([&] { return run(start); });
}
