#pragma once

// A window's keys as the core hears them, from the web view's accelerator
// keys and from the window's own controls (the question bar's buttons): the
// key of the core's table, the modifiers held, whether the system repeats a
// held key; and the core asked at both turns at once.

#include <windows.h>

#include <optional>

#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

namespace uvo::windows_backend {

// The input of a press of `virtual_key`, or none when the key is none of the
// core's table. The modifiers are the thread's keyboard state.
[[nodiscard]] std::optional<shell::WindowInput> key_input(UINT virtual_key, bool repeat);

// What the core does with a key no page will see after this: it hears it
// before the page and, left alone, after it, so that its whole table
// applies. PassOn, Find and Print leave the key to whoever would take it
// next.
[[nodiscard]] shell::PageCommand key_command(shell::Events& events, shell::Window& window, shell::WindowInput input);

}  // namespace uvo::windows_backend
