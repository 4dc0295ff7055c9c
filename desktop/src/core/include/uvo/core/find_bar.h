#pragma once

// The find bar of a window (Ctrl+F): its text and its search rules. The
// search starts as one types and looks for the text whatever its case,
// going on from the last match to the first; Return and Shift+Return go to
// the next and the previous match, as the toolkit's own keys for them do;
// the same text asked again goes on from the match shown rather than
// starting over, and the bar opened again goes on with the text it kept.
// An empty text ends the search and its highlights, Escape closes the bar,
// and a closed bar leaves no highlight behind.

#include <string_view>

#include <uvo/shell/types.h>

namespace uvo::core {

// The text the bar shows while it is empty.
inline constexpr std::string_view kFindBarPlaceholder = "Rechercher dans la page";

[[nodiscard]] shell::FindStep find_step(shell::FindBarEvent const& event);

}  // namespace uvo::core
