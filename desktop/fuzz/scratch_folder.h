#pragma once

// A private folder for the harnesses that read and write real files: made
// once per process (in memory when /dev/shm takes it, so that the atomic
// saves' flushes cost nothing) and removed at exit.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace uvo::fuzz {

inline std::filesystem::path const& scratch_folder()
{
    struct Folder {
        std::filesystem::path path;
        Folder()
        {
            // In memory when it can be made there, else in the usual place.
            std::string in_memory = "/dev/shm/uvo-fuzz-XXXXXX";
            std::error_code no_folder;
            auto const temporary = std::filesystem::temp_directory_path(no_folder);
            std::string usual = (no_folder ? std::string("/tmp") : temporary.string()) + "/uvo-fuzz-XXXXXX";
            if (::mkdtemp(in_memory.data()) != nullptr)
                path = in_memory;
            else if (::mkdtemp(usual.data()) != nullptr)
                path = usual;
            else
                std::abort();
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder const s_folder;
    return s_folder.path;
}

// Replaces `file` with exactly `bytes`.
inline void write_bytes(std::filesystem::path const& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

}  // namespace uvo::fuzz
