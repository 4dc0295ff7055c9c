#pragma once

// A window's keys as the core hears them, from the web view's accelerator
// keys and from the window's own controls (the question bar's buttons): the
// key of the core's table, the modifiers held, whether the system repeats a
// held key; and the core asked at both turns at once.

#include <windows.h>

#include <cstdint>
#include <optional>

#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

namespace uvo::windows_backend {

// The modifiers held, as a set of shell::Modifier bits, for a key of this
// thread's own message queue (a control of the window's): the thread's
// keyboard state, which follows the messages the thread has read.
[[nodiscard]] std::uint8_t queued_key_modifiers();
// The modifiers held for a key that another process read (the web view's
// accelerator keys, which the Runtime reads in its own process): this
// thread's keyboard state need not have seen the modifiers' presses, and
// the Runtime reports none of Shift's, so Control, Shift and the Windows
// keys are read from the keyboard itself (GetAsyncKeyState), and Alt from
// the key message's own context bit (bit 29 of `key_lparam`, set while Alt
// is down).
[[nodiscard]] std::uint8_t accelerator_key_modifiers(INT key_lparam);

// The input of a press of `virtual_key` with `modifiers` held, or none when
// the key is none of the core's table.
[[nodiscard]] std::optional<shell::WindowInput> key_input(UINT virtual_key, std::uint8_t modifiers, bool repeat);

// What the core does with a key no page will see after this: it hears it
// before the page and, left alone, after it, so that its whole table
// applies. PassOn leaves the key to whoever would take it next (the
// commands the engine carries out itself among them).
[[nodiscard]] shell::PageCommand key_command(shell::Events& events, shell::Window& window, shell::WindowInput input);

}  // namespace uvo::windows_backend
