// powershell.exe for Windows without PowerShell (Wine): answers the one query the hub makes, the
// ProductVersion or FileVersion of a file, from the file's real version resource through the
// Windows version API. Its command line is read by the same parser as the Linux stand-in's; its
// answers are PowerShell's (see the Linux stand-in's README), written to the pipe the way
// Windows PowerShell 5.1 writes them: in the console's code page.
#include "powershell_command.hpp"
#include "windows_support.hpp"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using namespace winemu;
using namespace winemu::windows;

// The property's text from the first language block the file lists, then from US English;
// empty when the file has no version resource or no such property.
std::wstring versionProperty(const std::wstring& path, const wchar_t* property)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return {};
    std::vector<std::wstring> blocks;
    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length)) {
        for (UINT i = 0; i < length / sizeof(Translation); ++i) {
            wchar_t block[16];
            swprintf(block, 16, L"%04x%04x", translations[i].language, translations[i].codePage);
            blocks.emplace_back(block);
        }
    }
    blocks.emplace_back(L"040904b0");
    blocks.emplace_back(L"040904e4");
    for (const std::wstring& block : blocks) {
        const std::wstring query = L"\\StringFileInfo\\" + block + L"\\" + property;
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value)
            return std::wstring(value, length > 0 ? wcsnlen(value, length) : 0);
    }
    return {};
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    recordInvocation(L"powershell", argc, argv);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(utf8(argv[i]));
    const auto command = commandArgument(arguments);
    const auto query = command ? parseVersionQuery(*command) : std::nullopt;
    if (!query) {
        writeStderr(consoleBytes(wide(unsupportedCommandMessage(command))));
        return 1;
    }

    const std::wstring path = wide(query->path);
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        writeStderr(consoleBytes(wide(pathNotFoundRecord(*command, query->path))));
        return 1;
    }
    // A folder has no VersionInfo, so the property is $null and nothing is printed.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    writeStdout(consoleBytes(versionProperty(path, query->fileVersion ? L"FileVersion" : L"ProductVersion") + L"\r\n"));
    return 0;
}
