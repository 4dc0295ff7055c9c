// The GUI tests run as uvo.exe does: per-monitor DPI aware before any window.

#include <gtest/gtest.h>

#include "monitors.h"

int main(int argc, char** argv)
{
    uvo::windows_backend::become_dpi_aware();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
