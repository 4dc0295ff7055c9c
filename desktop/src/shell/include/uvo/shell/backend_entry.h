#pragma once

// The one interface between the launcher and the GUI backend, a private
// shared object that the launcher loads with dlopen as first instance only.
// C linkage, no exception crosses it.

#include <uvo/base/config.h>

extern "C" {

// The single-instance endpoint the launcher claimed, handed to the backend,
// which owns it from then on. Each platform defines it beside its guard
// (Linux: uvo/instance/endpoint.h, the listening socket).
struct UvoInstanceEndpoint;

struct UvoBackendStart {
    int abi_version;                          // kUvoBackendAbi
    uvo::StaticConfig const* config;          // lives as long as the process
    int argc;
    char const* const* argv;
    UvoInstanceEndpoint* instance_endpoint;   // lives as long as the call
    char const* executable_path;              // absolute path of the running launcher
};

// Runs the application: event loop, set-up, until an exit request. Returns the
// process exit status. Reports its own fatal errors on standard error.
typedef int (*UvoBackendRunFn)(UvoBackendStart const* start);
}

inline constexpr int kUvoBackendAbi = 2;
inline constexpr char const* kUvoBackendEntryName = "uvo_backend_run";
