#pragma once

// The desktop entries the services keep, as key files: the autostart entry
// (autostart.cpp says where it lives) and the URL-scheme entry
// (url_schemes.cpp), each made here and read back here, so that what is
// written and what is read are one pair of functions. GLib's key files only,
// no toolkit.

#include <glib.h>

#include <uvo/base/error.h>
#include <uvo/linux/services.h>

#include "key_file.h"

namespace uvo::linux_backend {

// The autostart entry: Type=Application, Name, Exec (the executable and the
// arguments), Icon when there is one, X-GNOME-Autostart-enabled=true, and
// Hidden=true when `hidden`. An error when a text cannot be in a desktop
// entry (a NUL, no UTF-8) or the executable is empty.
[[nodiscard]] Result<KeyFilePtr> make_autostart_entry(AutostartSettings const& settings, bool hidden);
// Whether an autostart entry is disabled: Hidden=true or
// X-GNOME-Autostart-enabled=false; a missing or unreadable value keeps its
// default.
[[nodiscard]] bool autostart_entry_disabled(GKeyFile* entry);

// The URL-scheme entry: Type=Application, Name, Exec (the quoted executable
// and %u), Icon when there is one, Terminal=false, MimeType with one
// x-scheme-handler/<scheme> per scheme.
[[nodiscard]] KeyFilePtr make_scheme_entry(SchemeRegistration const& registration);
// Whether an entry holds only the desktop group, with an Exec and none but
// the keys make_scheme_entry writes: one this service wrote.
[[nodiscard]] bool scheme_entry_written_by_us(GKeyFile* entry);
// Whether an entry serves every scheme by starting this executable: an
// application, not hidden, whose Exec starts the executable (its program
// looked up on the search path as a launcher would) with a link, and whose
// MimeType lists every scheme's type.
[[nodiscard]] bool scheme_entry_serves(GKeyFile* entry, SchemeRegistration const& registration);

}  // namespace uvo::linux_backend
