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

// The engine's switchable features that a view is given against WebKit's
// defaults, at the core's word.
//
// LinkPreconnect: WebKit opens a connection (TCP, and TLS for https) to a
// link's host as soon as the link is pressed, for a top-level or "_blank"
// link, while the navigation policy is still deciding. The same switch also
// turns off the pages' <link rel="preconnect"> hints: WebKit has one setting
// for both.
//
// HiddenPageDOMTimerThrottlingAutoIncreases: a hidden page's timers are held
// to one run a second by default, for as long as the page stays hidden; with
// this switch the interval they are aligned to keeps growing while the page
// stays hidden. A web process started in place of a dead one needs the
// switch renewed (renew_growing_timer_hold).
//
// The developer tools are WebKit's developer extras (the inspector, its
// context menu item).
void set_engine_features(WebKitSettings* settings, shell::EnginePolicy const& policy)
{
    std::array const choices { FeatureChoice { "LinkPreconnect", policy.link_preconnect ? TRUE : FALSE },
        FeatureChoice { kGrowingTimerHold, policy.growing_hidden_timer_hold ? TRUE : FALSE } };
    set_features(settings, choices);
    webkit_settings_set_enable_developer_extras(settings, policy.dev_tools ? TRUE : FALSE);
}

// WebKit tells a web process how far the growing hold on its hidden pages'
// timers may grow only when the number of views that want the hold changes,
// and only to the pages that process has then: the page made in the web
// process that replaces a dead one gets no limit, and its hidden timers stay
// at one run a second. Switching the feature off and then to the policy's
// choice changes that number twice at once, and WebKit sends the limit
// again, the new page's process among those it reaches.
void renew_growing_timer_hold(WebKitSettings* settings, shell::EnginePolicy const& policy)
{
    std::array const choices { FeatureChoice { kGrowingTimerHold, FALSE }, FeatureChoice { kGrowingTimerHold, policy.growing_hidden_timer_hold ? TRUE : FALSE } };
    set_features(settings, choices);
}

}  // namespace uvo::linux_backend
