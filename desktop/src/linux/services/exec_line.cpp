// Command lines of desktop entries. The Exec key holds a program and its
// arguments; an argument with a reserved character must be written in double
// quotes, where `"`, `` ` ``, `$` and `\` need a backslash. Field codes start
// with `%`, so a literal one is doubled, inside quotes or not. The key file's
// own string escaping (a `\` becomes `\\`, a line end `\n`) is applied on top
// of this when GKeyFile writes the value, so a literal backslash inside quotes
// ends as four of them in the file.
//
// A desktop reads the line back the other way round: GIO expands the field
// codes over the whole line (a link in place of %u, already quoted for the
// shell), then splits it with g_shell_parse_argv, whose double quotes take
// the same four escapes. exec_arguments does the same, so that what is
// written is checked against what a desktop would start.

#include <algorithm>
#include <string_view>

#include <glib.h>

#include <uvo/linux/services.h>

namespace uvo::linux_backend {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

std::string quote_exec_argument(std::string_view argument)
{
    // Control characters are quoted too: GKeyFile drops a form feed that
    // begins a value when it reads it back, but not one inside the quotes.
    bool const quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos
        || std::ranges::any_of(argument, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    std::string out;
    out.reserve(argument.size() + 2);
    if (quote)
        out += '"';
    for (char const c : argument) {
        if (c == '%')
            out += '%';
        else if (quote && kEscapedInQuotes.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

std::string exec_line(std::string_view executable, std::vector<std::string> const& arguments)
{
    std::string line = quote_exec_argument(executable);
    for (auto const& argument : arguments) {
        line += ' ';
        line += quote_exec_argument(argument);
    }
    return line;
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view exec, std::optional<std::string_view> link)
{
    std::string expanded;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 == exec.size()) {
            expanded += exec[i];
            continue;
        }
        char const code = exec[++i];
        if (code == '%') {
            expanded += '%';
        } else if ((code == 'u' || code == 'U') && link) {
            g_autofree gchar* quoted = g_shell_quote(std::string(*link).c_str());
            expanded += quoted;
            link.reset();  // one link: a second code gets nothing
        }
    }
    gint argc = 0;
    g_auto(GStrv) argv = nullptr;
    if (expanded.find('\0') != std::string::npos || !g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr))
        return std::nullopt;
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace uvo::linux_backend
