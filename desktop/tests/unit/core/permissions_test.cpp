/*
 * Checks how a page's permission request is answered, how the question is worded and how answers
 * are remembered. A request passes through answer_permission, which weighs the page's address
 * against the app's origin and then the kinds asked for against a PermissionStore;
 * permission_question gives the French sentence for the user. The first two tests stay in memory,
 * while the last one writes a store to a temporary folder and loads it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <uvo/core/permissions.h>

namespace uvo::core {
namespace {

using K = PermissionKind;

TEST(Permissions, OnlyTheAppOriginAsksAndStoredAnswersHold)
{
    auto const app = *url::parse("https://uvo.app/");
    PermissionStore store;
    store.set("https://uvo.app", K::Notifications, true);
    store.set("https://uvo.app", K::Camera, false);
    // A stored answer of another origin never counts for the app.
    store.set("https://other.example", K::Location, true);
    // The kinds form a list because one request can ask for several at once, and it gets a single
    // answer.
    struct Case {
        std::string_view page;
        std::vector<K> kinds;
        PermissionAnswer expected;
    };
    // With several kinds the strictest answer wins: camera (denied) with microphone (unknown) is
    // Deny, notifications (granted) with microphone is Ask. Scheme and port belong to the origin,
    // so http and :8443 are denied although the host matches. An empty list is denied too, not
    // granted for want of an objection.
    Case const cases[] = {
        { "https://uvo.app/tableau?x=1", { K::Notifications }, PermissionAnswer::Grant },
        { "https://uvo.app/", { K::Camera }, PermissionAnswer::Deny },
        { "https://uvo.app/", { K::Microphone }, PermissionAnswer::Ask },
        { "https://uvo.app/", { K::Camera, K::Microphone }, PermissionAnswer::Deny },
        { "https://uvo.app/", { K::Notifications, K::Microphone }, PermissionAnswer::Ask },
        { "https://uvo.app/", { K::Location }, PermissionAnswer::Ask },
        { "https://other.example/", { K::Location }, PermissionAnswer::Deny },
        { "http://uvo.app/", { K::Notifications }, PermissionAnswer::Deny },
        { "https://uvo.app:8443/", { K::Notifications }, PermissionAnswer::Deny },
        { "about:blank", { K::Notifications }, PermissionAnswer::Deny },
        { "data:text/html,x", { K::Notifications }, PermissionAnswer::Deny },
        { "", { K::Notifications }, PermissionAnswer::Deny },
        { "https://uvo.app/", {}, PermissionAnswer::Deny },
    };
    for (auto const& c : cases)
        EXPECT_EQ(answer_permission(app, c.page, c.kinds, store), c.expected) << c.page;
}

TEST(Permissions, Questions)
{
    // The port is not the scheme's default, so it has to show in the question beside the host.
    auto const app = *url::parse("http://127.0.0.1:47815/");
    EXPECT_EQ(permission_question(app, { K::Notifications }), "« 127.0.0.1:47815 » souhaite vous envoyer des notifications.");
    // Two kinds share one verb and are joined by "et", in place of two sentences.
    EXPECT_EQ(permission_question(app, { K::Camera, K::Microphone }), "« 127.0.0.1:47815 » souhaite utiliser votre caméra et votre micro.");
    EXPECT_EQ(permission_question(app, { K::Microphone }), "« 127.0.0.1:47815 » souhaite utiliser votre micro.");
    EXPECT_EQ(permission_question(app, { K::Location }), "« 127.0.0.1:47815 » souhaite connaître votre position.");
    EXPECT_EQ(permission_question(app, { K::ClipboardRead }), "« 127.0.0.1:47815 » souhaite lire le contenu du presse-papiers.");
}

TEST(Permissions, StoreReadsWhatItWritesAndSkipsWhatItCannotRead)
{
    // Only true and false count as answers: "yes" is dropped but its origin stays for the camera,
    // while "x" goes entirely because 3 is no object. That leaves two origins; "y" shows that keys
    // are not checked for being addresses.
    auto const parsed = PermissionStore::parse(R"({"https://uvo.app": {"camera": true, "geolocation": "yes"}, "x": 3, "y": {"notifications": false}})");
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.at("https://uvo.app"), (std::map<std::string, bool> { { "camera", true } }));
    EXPECT_EQ(parsed.at("y"), (std::map<std::string, bool> { { "notifications", false } }));
    EXPECT_TRUE(PermissionStore::parse("[]").empty());
    EXPECT_TRUE(PermissionStore::parse("{").empty());

    // The process id keeps parallel runs apart, and the removal clears what an earlier process
    // with the same id left.
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-perm-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // The "data" folder does not exist yet, so save has to create the parents of the file.
    auto const file = folder / "data" / PermissionStore::kFileName;
    EXPECT_FALSE(PermissionStore::load(file).get("https://uvo.app", K::Camera).has_value());
    PermissionStore store(file);
    store.set("https://uvo.app", K::Camera, true);
    store.set("https://uvo.app", K::ClipboardRead, false);
    ASSERT_TRUE(store.save().has_value());
    auto const again = PermissionStore::load(file);
    EXPECT_EQ(again.get("https://uvo.app", K::Camera), true);
    // An empty optional does not equal false, so this proves that the refusal itself was stored.
    EXPECT_EQ(again.get("https://uvo.app", K::ClipboardRead), false);
    EXPECT_FALSE(again.get("https://uvo.app", K::Microphone).has_value());
    // The lookup filters on the answer as well as the kind: the camera is stored as true, so
    // asking for false finds no origin.
    EXPECT_EQ(again.origins_with(K::Camera, true), std::vector<std::string> { "https://uvo.app" });
    EXPECT_TRUE(again.origins_with(K::Camera, false).empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace uvo::core
