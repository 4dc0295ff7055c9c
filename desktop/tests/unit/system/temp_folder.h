#pragma once

// A fresh folder below the temporary folder for one test (mkdtemp), removed
// with what it holds.

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace uvo::system::testing {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string const& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace uvo::system::testing
