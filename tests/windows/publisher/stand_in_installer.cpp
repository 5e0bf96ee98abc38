// A stand-in installer for the publisher check: it leaves "<its own path>.ran" behind when it runs,
// so a test can tell whether the hub started it. The text it writes is also the text the tests
// change in a signed copy ("a byte changed after signing").
#include <windows.h>

#include <cwchar>

namespace {
const char kText[] = "stand-in installer, as signed";
}

int wmain() {
    wchar_t path[4096] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096 - 8);
    if (length == 0 || length >= 4096 - 8)
        return 2;
    std::wcscat(path, L".ran");
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    WriteFile(file, kText, DWORD(sizeof kText - 1), &written, nullptr);
    CloseHandle(file);
    return 0;
}
