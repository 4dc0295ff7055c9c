// What a launcher linking the toolkit would pay before its first line: the
// dynamic loading of GTK and WebKitGTK. Returns at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main()
{
    // Referenced so that the linker keeps both libraries.
    return gtk_get_major_version() == 0 || webkit_get_major_version() == 0;
}
