#pragma once

// The WebKit features every web view is given against WebKit's defaults
// (engine_features.cpp says which and why), and the renewal that a web
// process started in place of a dead one needs.

#include <webkit2/webkit2.h>

namespace uvo::linux_backend {

// Sets the features on the settings of a view about to be made.
void set_engine_features(WebKitSettings* settings);
// Once a new web process has the view's page: WebKit sends it the hidden
// timers' growing hold only when the feature changes.
void renew_growing_timer_hold(WebKitSettings* settings);

}  // namespace uvo::linux_backend
