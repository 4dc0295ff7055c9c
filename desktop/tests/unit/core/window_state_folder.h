#pragma once

// A saved main window's entry, and a fresh folder for the window-geometry
// store's file, for the store's tests (window_state_test.cpp and the POSIX
// cases of files_posix_test.cpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace uvo::testing {

namespace fs = std::filesystem;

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
            fs::path const candidate = fs::temp_directory_path() / ("uvo-state-" + std::to_string(random()));
            if (fs::create_directory(candidate))
                folder = candidate;
        }
        ASSERT_FALSE(folder.empty());
        file = folder / "config" / "app.uvo.desktop" / ".window-state.json";
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    static void write(fs::path const& path, std::string_view text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path folder;
    fs::path file;
};

}  // namespace uvo::testing
