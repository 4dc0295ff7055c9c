#pragma once

// Text of outside origin (a page's title, a server's file name) that the
// application shows in its own places: a window's title bar, a file name,
// a notification.

#include <string>
#include <string_view>

namespace uvo::core {

// `text` as UTF-8 (a byte that is none becomes U+FFFD), without control
// characters (C0, DEL, C1) or bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), with which a text
// such as "facture\u202Efdp.exe" shows as "factureexe.pdf" or pushes what
// follows it out of its place.
[[nodiscard]] std::string without_hidden_characters(std::string_view text);

}  // namespace uvo::core
