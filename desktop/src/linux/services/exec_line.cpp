// Command lines of desktop entries. The Exec key holds a program and its
// arguments; an argument with a reserved character must be written in double
// quotes, where `"`, `` ` ``, `$` and `\` need a backslash. Field codes start
// with `%`, so a literal one is doubled, inside quotes or not. The key file's
// own string escaping (a `\` becomes `\\`, a line end `\n`) is applied on top
// of this when GKeyFile writes the value, so a literal backslash inside quotes
// ends as four of them in the file.

#include <string_view>

#include <uvo/linux/services.h>

namespace uvo::linux_backend {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

std::string quote_exec_argument(std::string_view argument)
{
    bool const quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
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

}  // namespace uvo::linux_backend
