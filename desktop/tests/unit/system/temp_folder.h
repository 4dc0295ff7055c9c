#pragma once

// A fresh folder below the temporary folder for one test, removed with what
// it holds; standard library only, for the system tests of both families
// (the Windows suite includes it too).

#include <filesystem>
#include <random>
#include <string>

namespace uvo::testing {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::filesystem::path::string_type const& prefix)
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / prefix;
            candidate += std::to_string(random());
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                m_path = std::move(candidate);
        }
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;
    // Empty when no folder could be made.
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace uvo::testing
