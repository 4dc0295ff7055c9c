// The reference of the benchmark: a static GUI-subsystem program that does
// nothing, linked like uvo.exe.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return 0;
}
