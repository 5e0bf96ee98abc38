// The program inside every Windows demo installer: a silent Inno Setup run as far as the hub can
// tell. It insists on the five silent switches, closes the programs running from the install
// folder (started again afterwards), copies its payload into the install folder, gives the program
// file the release's version resource, and writes the uninstall key {AppId}_is1 with the registry
// API. Exit codes are Inno Setup's.
#include "installer.hpp"
#include "running_programs.hpp"
#include "version_resource.hpp"
#include "windows_support.hpp"

#include <windows.h>

#include <array>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace winemu;
using namespace winemu::windows;
namespace fs = std::filesystem;

constexpr std::array<std::wstring_view, 5> kSilentSwitches = {
    L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/FORCECLOSEAPPLICATIONS", L"/RESTARTAPPLICATIONS"};

constexpr int kSetupFailedToInitialize = 1;
constexpr int kFatalErrorWhileInstalling = 4;

bool hasSilentSwitches(int argc, wchar_t** argv)
{
    if (argc - 1 != int(kSilentSwitches.size()))
        return false;
    for (std::size_t i = 0; i < kSilentSwitches.size(); ++i) {
        if (argv[i + 1] != kSilentSwitches[i])
            return false;
    }
    return true;
}

void setText(HKEY key, const wchar_t* name, const std::wstring& text)
{
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          DWORD((text.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the registry value " + utf8(name));
}

void writeUninstallKey(const InstallerSettings& settings, const std::wstring& appFolder)
{
    std::wstring path = L"Software\\";
    if (settings.wow64)
        path += L"WOW6432Node\\";
    path += L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + wide(settings.keyName);
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(settings.machineScope ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(),
                                           0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the uninstall key " + utf8(path));
    try {
        setText(key, L"DisplayName", wide(settings.displayName));
        setText(key, L"DisplayVersion", wide(settings.version));
        setText(key, L"Publisher", L"Quendra Labs");
        setText(key, L"InstallLocation", appFolder + L"\\");
        setText(key, L"UninstallString", L"\"" + appFolder + L"\\unins000.exe\"");
    } catch (...) {
        RegCloseKey(key);
        throw;
    }
    RegCloseKey(key);
}

void writeFiles(const InstallerSettings& settings, std::string_view self, const std::wstring& appFolder)
{
    fs::create_directories(fs::path(appFolder));
    bool exeInPayload = false;
    for (const PayloadFile& file : settings.payload) {
        const fs::path target = fs::path(appFolder + L"\\" + wide(file.path));
        fs::create_directories(target.parent_path());
        writeFile(target, self.substr(file.offset, file.size));
        exeInPayload = exeInPayload || file.path == settings.exeName;
    }
    if (!exeInPayload)
        throw std::runtime_error("the payload holds no " + settings.exeName);
    stampVersion(fs::path(appFolder + L"\\" + wide(settings.exeName)), settings.version);
    writeUninstallKey(settings, appFolder);
}

void install(const InstallerSettings& settings, std::string_view self, const std::wstring& programFolder)
{
    const std::wstring appFolder = programFolder + L"\\" + wide(settings.installDir);
    // A running program's files cannot be replaced: /FORCECLOSEAPPLICATIONS closes it first and
    // /RESTARTAPPLICATIONS starts it again, whether the files could be written or not.
    const std::vector<std::wstring> closed = closeProgramsIn(appFolder);
    try {
        writeFiles(settings, self, appFolder);
    } catch (...) {
        startAgain(closed);
        throw;
    }
    startAgain(closed);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t selfPath[MAX_PATH * 4] = {};
    const DWORD selfLength = GetModuleFileNameW(nullptr, selfPath, DWORD(std::size(selfPath)));
    const std::wstring self(selfPath, selfLength);
    const std::wstring program = fs::path(self).filename().wstring();
    recordInvocation(program, argc, argv);
    const auto fail = [&](const std::string& message, int exitCode) {
        writeStderr(utf8(program) + ": " + message + "\r\n");
        return exitCode;
    };

    const auto content = readFile(fs::path(self));
    const auto settings = content ? settingsFromExecutable(*content) : std::nullopt;
    if (!settings)
        return fail("this file carries no installer settings; make installers with winemu-make-installer --stub",
                    kSetupFailedToInitialize);
    if (!hasSilentSwitches(argc, argv))
        return fail("expected exactly the switches /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "
                    "/FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS in this order",
                    kSetupFailedToInitialize);
    if (settings->exitCode != 0)
        return settings->exitCode;

    const wchar_t* folderVariable =
        !settings->machineScope ? L"LOCALAPPDATA" : settings->wow64 ? L"ProgramFiles(x86)" : L"ProgramFiles";
    const auto folder = environmentValue(folderVariable);
    if (!folder || folder->empty())
        return fail("the environment variable " + utf8(folderVariable) + " is not set", kSetupFailedToInitialize);
    try {
        install(*settings, *content, settings->machineScope ? *folder : *folder + L"\\Programs");
    } catch (const std::exception& error) {
        return fail(error.what(), kFatalErrorWhileInstalling);
    }
    return 0;
}
