#pragma once

// What the window-state tests share: a saved "main" entry and a fixture with
// a fresh folder of the system's temporary folder (on Linux and under Wine).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace uvo::core {

inline std::string const kMainEntry = R"({
  "main": {
    "width": 1000,
    "height": 700,
    "x": -5,
    "y": 40,
    "prev_x": 3,
    "prev_y": 4,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

class WindowStateFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh folder of the system's temporary folder, on Linux and
        // under Wine alike.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
            std::filesystem::path const candidate = std::filesystem::temp_directory_path() / ("uvo-state-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate))
                folder = candidate;
        }
        ASSERT_FALSE(folder.empty());
        file = folder / "config" / "app.uvo.desktop" / ".window-state.json";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    static std::string read(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    static void write(std::filesystem::path const& path, std::string_view text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path folder;
    std::filesystem::path file;
};

}  // namespace uvo::core
