// Times second launches of the real uvo.exe under Wine (or on Windows) and
// compares them with two references measured in the same run: a trivial
// program, and one that only loads user32 and calls FindWindowW once (the
// least any Win32 hand-over costs).
// This program is the first instance itself: it claims the instance with
// uvo.exe's guard and answers the hand-overs on its own thread while each
// launch runs, so what is timed is a user's second launch, from process
// creation to its end with status 0. The runs alternate between the two
// programs so that a drift of the machine weighs on both alike.
//   bench_second_launch.exe [runs]    (default 60)

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "instance.h"

namespace {

using namespace uvo::windows_backend;

std::wstring beside_me(wchar_t const* name)
{
    wchar_t path[MAX_PATH];
    DWORD const length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

int g_hand_overs = 0;

// One launch, to its end, answering messages meanwhile. Microseconds, or -1.
double time_launch(std::wstring const& program, std::wstring const& argument)
{
    std::wstring command_line = L"\"" + program + L"\" " + argument;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return -1;
    ::CloseHandle(info.hThread);
    for (;;) {
        DWORD const woken = ::MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, 30'000, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            break;
        if (woken != WAIT_OBJECT_0 + 1) {
            ::TerminateProcess(info.hProcess, 1);
            ::CloseHandle(info.hProcess);
            return -1;
        }
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&message);
    }
    ::QueryPerformanceCounter(&end);
    DWORD status = 1;
    ::GetExitCodeProcess(info.hProcess, &status);
    ::CloseHandle(info.hProcess);
    if (status != 0)
        return -1;
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int const runs = argc > 1 ? std::max(5, _wtoi(argv[1])) : 60;
    auto claim = claim_instance(GuardNames::for_identifier(UVO_BENCH_IDENTIFIER), [](auto const&, auto const&) { ++g_hand_overs; });
    if (!claim || !std::holds_alternative<std::unique_ptr<FirstInstance>>(*claim)) {
        std::fprintf(stderr, "another instance of %s runs: stop it first\n", UVO_BENCH_IDENTIFIER);
        return 1;
    }
    std::wstring const uvo = beside_me(L"uvo.exe");
    std::wstring const trivial = beside_me(L"bench_trivial_windows.exe");
    std::wstring const find_window = beside_me(L"bench_find_window_windows.exe");

    std::vector<double> uvo_samples;
    std::vector<double> trivial_samples;
    std::vector<double> find_window_samples;
    int const warm_up = std::max(1, runs / 10);
    for (int i = 0; i < runs + warm_up; ++i) {
        double const second = time_launch(uvo, L"uvo://auth?code=abcdefgh");
        double const reference = time_launch(trivial, L"uvo://auth?code=abcdefgh");
        double const least = time_launch(find_window, L"uvo://auth?code=abcdefgh");
        if (second < 0 || reference < 0 || least < 0) {
            std::fprintf(stderr, "a launch did not end with status 0\n");
            return 1;
        }
        if (i >= warm_up) {
            uvo_samples.push_back(second);
            trivial_samples.push_back(reference);
            find_window_samples.push_back(least);
        }
    }
    if (g_hand_overs != runs + warm_up) {
        std::fprintf(stderr, "%d hand-overs received for %d second launches\n", g_hand_overs, runs + warm_up);
        return 1;
    }
    double const uvo_median = median(uvo_samples);
    double const trivial_median = median(trivial_samples);
    double const find_window_median = median(find_window_samples);
    std::printf("second launch of uvo.exe:  median %.0f us over %d runs\n", uvo_median, runs);
    std::printf("trivial program:           median %.0f us\n", trivial_median);
    std::printf("user32 + FindWindowW only: median %.0f us\n", find_window_median);
    std::printf("ratio second launch / trivial program: %.2f\n", uvo_median / trivial_median);
    std::printf("ratio second launch / user32 + FindWindowW: %.2f\n", uvo_median / find_window_median);
    return 0;
}
