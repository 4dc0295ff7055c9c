#pragma once

// The standard error stream, for the fatal stops and the one diagnostic
// line: plain writes that never block and never raise SIGPIPE, since a
// windowed program usually has no standard error attached and the text is
// then lost. stderr_posix.cpp and stderr_windows.cpp, one per family of
// systems.

#include <string_view>

namespace uvo::system {

// Writes `line` to file descriptor `fd` as one write call, looping only on
// partial writes and EINTR. Gives up, without blocking, when the descriptor is
// closed, not ready for writing, or a pipe without reader (SIGPIPE is held
// back for the call and a pending one consumed). Returns whether all of it
// was written.
bool write_line_to(int fd, std::string_view line);

// write_line_to(2, line).
bool write_stderr_line(std::string_view line);

}  // namespace uvo::system
