#pragma once

// Files that another application drops on a page. A file manager (a mail
// program, a desktop) offers what it drags as a text/uri-list of file:
// addresses; the page gets those files, and only at the user's drop, when
// every entry of the list is a file of this computer. A list with a web
// address, another host's file or anything else gives no file at all: it is
// a link's drop, which the engine hands the page as it is. Whether each
// path is a regular file the backend asks the system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::core {

// The local paths a text/uri-list names (RFC 2483: one address a line, CR
// LF or LF, "#" comment lines and blank lines skipped, blanks around an
// address ignored), in its order: each a file: URL of no host (or
// "localhost") without query or fragment, whose path, percent-decoded,
// holds no NUL and no encoded "/" and does not end in "/". None when any
// address is something else, or when there is none.
[[nodiscard]] std::optional<std::vector<std::string>> local_file_paths(std::string_view uri_list);

}  // namespace uvo::core
