#include <uvo/core/dropped_files.h>

#include <uvo/url/url.h>

namespace uvo::core {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of a file: URL's serialised pathname, decoded; none when a
// decoded byte would be NUL or "/", which no file name holds.
std::optional<std::string> decoded_path(std::string_view pathname)
{
    std::string path;
    path.reserve(pathname.size());
    for (std::size_t i = 0; i < pathname.size(); ++i) {
        char c = pathname[i];
        if (c == '%' && i + 2 < pathname.size()) {
            int const high = hex_value(pathname[i + 1]);
            int const low = hex_value(pathname[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                if (c == '\0' || c == '/')
                    return std::nullopt;
                i += 2;
            }
        }
        path += c;
    }
    return path;
}

std::optional<std::string> local_path(std::string_view address)
{
    auto const parsed = url::parse(address);
    if (!parsed || parsed->scheme() != "file" || !parsed->host().empty() || parsed->query() || parsed->fragment())
        return std::nullopt;
    auto path = decoded_path(parsed->pathname());
    if (!path || path->empty() || path->front() != '/' || path->back() == '/')
        return std::nullopt;
    return path;
}

std::string_view trimmed(std::string_view line)
{
    auto const first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    auto const last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::vector<std::string>> local_file_paths(std::string_view uri_list)
{
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        auto const end = uri_list.find('\n');
        auto const line = trimmed(uri_list.substr(0, end));
        uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        auto path = local_path(line);
        if (!path)
            return std::nullopt;
        paths.push_back(std::move(*path));
    }
    if (paths.empty())
        return std::nullopt;
    return paths;
}

}  // namespace uvo::core
