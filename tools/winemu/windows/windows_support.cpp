#include "windows_support.hpp"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace winemu::windows {

std::wstring wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), length);
    return out;
}

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::optional<std::wstring> environmentValue(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::wstring>(L"");
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), size);
    return std::wstring(buffer.data(), length);
}

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return content;
}

void writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + utf8(path.wstring()));
}

void recordInvocation(std::wstring_view program, int argc, wchar_t** argv)
{
    const auto log = environmentValue(L"QUENDRA_WINEMU_LOG");
    if (!log || log->empty())
        return;
    std::string line = utf8(program);
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += utf8(argv[i]);
    }
    line += '\n';
    const HANDLE file = CreateFileW(log->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
}

namespace {

void writeHandle(DWORD which, std::string_view bytes)
{
    const HANDLE handle = GetStdHandle(which);
    while (!bytes.empty() && handle && handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

} // namespace

std::string consoleBytes(std::wstring_view text)
{
    if (text.empty())
        return {};
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0)
        codePage = GetOEMCP();
    const int length = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

void writeStdout(std::string_view bytes) { writeHandle(STD_OUTPUT_HANDLE, bytes); }
void writeStderr(std::string_view bytes) { writeHandle(STD_ERROR_HANDLE, bytes); }

} // namespace winemu::windows
