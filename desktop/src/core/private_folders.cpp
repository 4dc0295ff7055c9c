#include <uvo/core/private_folders.h>

namespace uvo::core {

std::vector<std::filesystem::path> private_folders(UserBaseFolders const& bases, std::string_view identifier)
{
    return { bases.config / identifier, bases.data / identifier, bases.cache / identifier };
}

}  // namespace uvo::core
