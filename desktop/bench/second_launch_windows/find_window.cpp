// The second reference of the benchmark: the least a Win32 hand-over needs,
// a GUI program that loads user32 and looks for the hand-over window once.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return ::FindWindowW(L"uvo-bench-absent-class", nullptr) != nullptr ? 1 : 0;
}
