#pragma once

// The WebKit features a web view is given against WebKit's defaults, as the
// core's engine policy asks (engine_policy.h says why), and the renewal that
// a web process started in place of a dead one needs.

#include <webkit2/webkit2.h>

#include <uvo/shell/types.h>

namespace uvo::linux_backend {

// Sets the features, and the developer tools, on the settings of a view
// about to be made.
void set_engine_features(WebKitSettings* settings, shell::EnginePolicy const& policy);
// Once a new web process has the view's page: WebKit sends it the hidden
// timers' growing hold only when the feature changes.
void renew_growing_timer_hold(WebKitSettings* settings, shell::EnginePolicy const& policy);

}  // namespace uvo::linux_backend
