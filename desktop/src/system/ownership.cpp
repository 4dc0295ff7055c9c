#include <uvo/system/ownership.h>

namespace uvo::system {

namespace {

// Deeper than any real path; the walk ends at the root long before.
constexpr int kMaxDepth = 256;

}  // namespace

Result<bool> only_administrators_may_replace(std::filesystem::path const& file)
{
    if (!file.is_absolute())
        return false;
    std::filesystem::path path = file.lexically_normal();
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        auto const only = only_administrators_may_change(path);
        if (!only || !*only)
            return only;
        auto parent = path.parent_path();
        if (parent == path)
            return true;
        path = std::move(parent);
    }
    return false;
}

}  // namespace uvo::system
