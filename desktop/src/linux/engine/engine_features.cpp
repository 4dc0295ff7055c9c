#include "engine_features.h"

#include <array>
#include <span>

namespace uvo::linux_backend {

namespace {

struct FeatureChoice {
    char const* identifier;
    gboolean enabled;
};

// Sets each of `choices` that this WebKit has, in their order.
void set_features(WebKitSettings* settings, std::span<FeatureChoice const> choices)
{
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (FeatureChoice const& choice : choices) {
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            if (g_strcmp0(webkit_feature_get_identifier(feature), choice.identifier) == 0)
                webkit_settings_set_feature_enabled(settings, feature, choice.enabled);
        }
    }
    webkit_feature_list_unref(features);
}

constexpr char const* kGrowingTimerHold = "HiddenPageDOMTimerThrottlingAutoIncreases";

}  // namespace

// The engine's switchable features that every view is given against
// WebKit's defaults.
//
// LinkPreconnect: WebKit opens a connection (TCP, and TLS for https) to a
// link's host as soon as the link is pressed, for a top-level or "_blank"
// link, while the navigation policy is still deciding: a foreign host would
// learn the user's address, and its name would go out in the TLS handshake,
// for a navigation the window then refuses. The same switch also turns off
// the pages' <link rel="preconnect"> hints: WebKit has one setting for both.
//
// HiddenPageDOMTimerThrottlingAutoIncreases: a hidden page's timers are held
// to one run a second by default, for as long as the page stays hidden; with
// this switch the interval they are aligned to keeps growing while the page
// stays hidden, so that a window left hidden for hours stops waking its web
// process every second for the page's clocks and polls. Network events (an
// EventSource's or a WebSocket's messages) are not timers: they still arrive
// at once, and the page's timers run at their own pace again when it is
// shown. A web process started in place of a dead one needs the switch
// renewed (renew_growing_timer_hold).
void set_engine_features(WebKitSettings* settings)
{
    static constexpr std::array choices { FeatureChoice { "LinkPreconnect", FALSE }, FeatureChoice { kGrowingTimerHold, TRUE } };
    set_features(settings, choices);
}

// WebKit tells a web process how far the growing hold on its hidden pages'
// timers may grow only when the number of views that want the hold changes,
// and only to the pages that process has then: the page made in the web
// process that replaces a dead one gets no limit, and its hidden timers stay
// at one run a second. Switching the feature off and on again changes that
// number twice at once, and WebKit sends the limit again, the new page's
// process among those it reaches.
void renew_growing_timer_hold(WebKitSettings* settings)
{
    static constexpr std::array choices { FeatureChoice { kGrowingTimerHold, FALSE }, FeatureChoice { kGrowingTimerHold, TRUE } };
    set_features(settings, choices);
}

}  // namespace uvo::linux_backend
