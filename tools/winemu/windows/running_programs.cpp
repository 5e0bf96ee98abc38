#include "running_programs.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <iterator>
#include <utility>

namespace winemu::windows {

namespace {

std::wstring fullPath(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length);
    return full;
}

// Windows compares paths without regard to letter case.
bool startsWith(const std::wstring& path, const std::wstring& prefix)
{
    return path.size() > prefix.size() &&
           CompareStringOrdinal(path.c_str(), int(prefix.size()), prefix.c_str(), int(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring imagePath(HANDLE process)
{
    wchar_t buffer[32768];
    DWORD size = DWORD(std::size(buffer));
    return QueryFullProcessImageNameW(process, 0, buffer, &size) ? std::wstring(buffer, size) : std::wstring();
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM search)
{
    auto* wanted = reinterpret_cast<WindowSearch*>(search);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == wanted->processId)
        wanted->windows.push_back(window);
    return TRUE;
}

void askToClose(DWORD processId)
{
    WindowSearch search{processId, {}};
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
    DWORD_PTR answer = 0;
    for (HWND window : search.windows)
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000, &answer);
    for (HWND window : search.windows)
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000, &answer);
}

} // namespace

std::vector<std::wstring> closeProgramsIn(const std::wstring& folder, unsigned long graceMs)
{
    std::wstring prefix = fullPath(folder);
    if (!prefix.empty() && prefix.back() != L'\\')
        prefix += L'\\';
    std::vector<std::pair<HANDLE, std::wstring>> running;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            continue;
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                           entry.th32ProcessID);
        if (!process)
            continue;
        const std::wstring image = imagePath(process);
        if (!image.empty() && startsWith(fullPath(image), prefix)) {
            askToClose(entry.th32ProcessID);
            running.emplace_back(process, image);
        } else {
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);

    std::vector<std::wstring> closed;
    for (auto& [process, image] : running) {
        if (WaitForSingleObject(process, graceMs) != WAIT_OBJECT_0) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
        }
        CloseHandle(process);
        closed.push_back(std::move(image));
    }
    return closed;
}

void startAgain(const std::vector<std::wstring>& programs)
{
    for (const std::wstring& program : programs) {
        std::wstring commandLine = L"\"" + program + L"\"";
        const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                           &startup, &started)) {
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
    }
}

} // namespace winemu::windows
