#pragma once

// A private folder for the harnesses that read and write real files: made
// once per process (in memory when /dev/shm is there, so that the atomic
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
            std::error_code ignored;
            std::string pattern = (std::filesystem::is_directory("/dev/shm", ignored) ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) + "/uvo-fuzz-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr)
                std::abort();
            path = pattern;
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
