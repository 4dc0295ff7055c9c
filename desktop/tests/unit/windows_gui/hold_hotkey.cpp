// uvo_hold_hotkey.exe READY RELEASE: registers Alt+Space as another program
// would, sets the named event READY once it holds it (or failed to), then
// keeps it until the named event RELEASE is set or 60 seconds pass. Exit
// status 0 when it held the combination.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    HANDLE const ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    BOOL const held = ::RegisterHotKey(nullptr, 1, MOD_ALT | MOD_NOREPEAT, VK_SPACE);
    if (ready)
        ::SetEvent(ready);
    if (!held)
        return 1;
    HANDLE const release = ::OpenEventW(SYNCHRONIZE, FALSE, argc > 2 ? argv[2] : L"");
    ::WaitForSingleObject(release ? release : ::GetCurrentProcess(), 60000);
    ::UnregisterHotKey(nullptr, 1);
    return 0;
}
