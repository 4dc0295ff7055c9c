#pragma once

// The judgement of ownership_windows.cpp over a security descriptor, for the
// Windows suite's table of access lists (Wine keeps no descriptor of its own
// on a file: it makes one from the Unix owner and mode).

#include <uvo/base/error.h>

#include <windows.h>

namespace uvo::system {

// Whether the owner and the access list of `descriptor` leave the object to
// the administrators alone, judged as a folder's or a file's
// (only_administrators_may_change).
[[nodiscard]] Result<bool> only_administrators_in(PSECURITY_DESCRIPTOR descriptor, bool folder);

}  // namespace uvo::system
