// The permission answers read back from their file: whatever the bytes,
// loading gives the boolean answers the text holds (an empty store when it is
// no JSON object) and never throws; the store saved after one more answer
// (of an origin made from the input, as the app's address gives it) reads
// back with every answer it had and that one.
#include <cstdlib>
#include <string>
#include <string_view>

#include "scratch_folder.h"

#include <uvo/core/permissions.h>
#include <uvo/core/window_state.h>

namespace {

using uvo::core::PermissionKind;
constexpr PermissionKind kKinds[] = { PermissionKind::Notifications, PermissionKind::Camera, PermissionKind::Microphone, PermissionKind::Location, PermissionKind::ClipboardRead };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte: the kind of the new answer and whether it grants; the
    // last line of the rest: the address whose origin answers.
    PermissionKind const kind = kKinds[data[0] % std::size(kKinds)];
    bool const granted = (data[0] & 0x80) != 0;
    std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
    std::string_view const address = text.substr(text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);

    auto const file = uvo::fuzz::scratch_folder() / uvo::core::PermissionStore::kFileName;
    uvo::fuzz::write_bytes(file, text);
    auto store = uvo::core::PermissionStore::load(file);
    auto const entries = text.size() > uvo::core::kMaxStateFileBytes ? decltype(uvo::core::PermissionStore::parse(text)) {} : uvo::core::PermissionStore::parse(text);
    if (uvo::core::PermissionStore::parse(store.serialize()) != entries)
        std::abort();
    for (auto const& [origin, answers] : entries) {
        for (auto const k : kKinds) {
            auto const found = answers.find(std::string(uvo::core::permission_key(k)));
            if (store.get(origin, k) != (found == answers.end() ? std::nullopt : std::optional(found->second)))
                std::abort();
        }
    }

    auto const url = uvo::url::parse(address);
    std::string const origin = url ? url->origin().serialize() : "https://uvo.app";
    store.set(origin, kind, granted);
    if (!store.save())
        std::abort();
    auto const again = uvo::core::PermissionStore::load(file);
    auto expected = entries;
    expected[origin][std::string(uvo::core::permission_key(kind))] = granted;
    if (uvo::core::PermissionStore::parse(again.serialize()) != expected || again.get(origin, kind) != granted)
        std::abort();
    return 0;
}
