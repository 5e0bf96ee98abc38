// The program file a Windows demo installer puts in place of an app: it records its start in the
// invocation log and ends. The installer gives each copy the release's version resource.
#include "windows_support.hpp"

#include <windows.h>

#include <filesystem>
#include <iterator>

int wmain(int argc, wchar_t** argv)
{
    wchar_t self[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    winemu::windows::recordInvocation(std::filesystem::path(std::wstring(self, length)).filename().wstring(), argc, argv);
    return 0;
}
