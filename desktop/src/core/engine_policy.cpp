#include <uvo/core/engine_policy.h>

namespace uvo::core {

shell::EnginePolicy engine_policy()
{
    return {
        .link_preconnect = false,
        .growing_hidden_timer_hold = true,
        .drop_memory_cache_when_hidden = true,
#ifdef NDEBUG
        .dev_tools = false,
#else
        .dev_tools = true,
#endif
    };
}

}  // namespace uvo::core
