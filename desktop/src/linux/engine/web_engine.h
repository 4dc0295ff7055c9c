#pragma once

// The WebKitGTK engine the windows share: one web context whose persistent
// data (cookies in SQLite, local storage, IndexedDB, …) lives in
// $XDG_DATA_HOME/<identifier> and whose caches live in
// $XDG_CACHE_HOME/<identifier>, so that a signed-in user stays signed in
// across restarts; and the application's local scheme ("uvo-local"), which
// serves the built-in page from the bytes carried in the backend and nothing
// else. No script message handler is registered anywhere: pages have no
// channel to the desktop side. Every web process loads the application's
// extension (web_process/, installed in lib/uvo/web-process/ beside the
// backend), which holds top-level navigations back for the window; create()
// fails when it is missing.
//
// Every web process runs in WebKit's sandbox (bubblewrap: namespaces of its
// own, a seccomp filter, xdg-dbus-proxy between it and the buses), whose one
// path of ours is the extension's folder, read-only.
//
// WebKitGTK starts its network and web processes on demand, so a missing
// engine shows only when the first page loads. create() looks for the two
// helper executables first and returns an error when either is missing.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include <webkit2/webkit2.h>

#include <uvo/base/error.h>

#include <uvo/linux/glib_ptr.h>

#include "sandbox_probe.h"

namespace uvo::linux_backend {

// The scheme of the application's own local origin, served from the local
// content library: "uvo-local://localhost/index.html".
inline constexpr std::string_view kLocalScheme = "uvo-local";

struct WebDataFolders {
    std::filesystem::path data;   // $XDG_DATA_HOME/<identifier>
    std::filesystem::path cache;  // $XDG_CACHE_HOME/<identifier>
    std::filesystem::path web_process;  // the folder of the web process extension
};

// lib/uvo/web-process/ beside the shared object this code is linked into (the
// backend), found at run time; empty when the loader cannot say.
[[nodiscard]] std::filesystem::path web_process_folder_beside_backend();

class WebEngine {
public:
    [[nodiscard]] static Result<WebEngine> create(WebDataFolders const& folders);

    [[nodiscard]] WebKitWebContext* context() const { return m_context.get(); }

    // Starts the engine's network process now rather than at the first
    // page's first request (a harmless read of the cookie policy needs it).
    void start_network_process() const;

private:
    GObjectPtr<WebKitWebContext> m_context;
};

// Spelling in editable fields, in the user's languages, from now on; once per
// context. Loading the dictionaries holds the main thread for tens of
// milliseconds (about 80 for French and English) and keeps about 13 MiB, so
// it waits until a page first has a selection, a caret in a field included
// (the web process says so: web_process/first_edit.h).
void start_spelling(WebKitWebContext* context);

// The helper executables of the engine that this backend is linked with, or
// the error naming the one missing.
[[nodiscard]] Result<> check_web_engine_installed();

// The dialog the user sees when the engine is missing, with the core's text
// (missing_engine.h). Modal; returns when the user dismisses it.
void show_missing_engine_dialog();

// Whether the pages may be shown: the probe of WebKit's sandbox
// (sandbox_probe.h) as the core judges it (core/web_process_sandbox.h), the
// set-up failure when they may not. The probe's bwrap takes a few
// milliseconds, which start-up spends on other work: start() starts it, and
// result() waits for its answer (once; later calls give the same answer).
// No web process may start before result() has said yes.
class SandboxCheck {
public:
    [[nodiscard]] static SandboxCheck start();

    [[nodiscard]] Result<> const& result();

private:
    explicit SandboxCheck(PendingSandboxProbe probe) : m_probe(std::move(probe)) { }

    PendingSandboxProbe m_probe;
    std::optional<Result<>> m_result;
};

// The dialog the user sees when the sandbox cannot start, with the core's
// text. Modal.
void show_sandbox_unavailable_dialog(Error const& error);

}  // namespace uvo::linux_backend
