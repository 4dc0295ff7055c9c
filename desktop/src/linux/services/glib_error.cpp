/*
 * Turns a GError into an Error reading "what: message", then frees it; null gets a fallback text.
 */
#include <glib.h>

#include <uvo/base/error.h>

namespace uvo {

Error Error::from_gerror(std::string_view what, GError* error)
{
    std::string text(what);
    text += ": ";
    text += error != nullptr ? error->message : "erreur inconnue";
    g_clear_error(&error);
    return from_text(std::move(text));
}

}  // namespace uvo
