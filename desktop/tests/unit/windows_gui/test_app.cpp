/*
 * Gives each test its own folder, named from the process id and a counter, and drains the calling
 * thread's message queue.
 */
#include "test_app.h"

#include <atomic>
#include <string>

namespace uvo::windows_backend::testing {

TempFolder::TempFolder()
{
    static std::atomic<int> s_counter { 0 };
    m_path = std::filesystem::temp_directory_path()
        / ("uvo-gui-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(s_counter++));
    // A process id can be reused, so an earlier run may have left this name behind.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void pump_messages()
{
    MSG message {};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace uvo::windows_backend::testing
