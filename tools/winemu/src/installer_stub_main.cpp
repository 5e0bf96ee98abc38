// The program inside every demo installer. It behaves like a silent Inno Setup run: it insists on
// the five silent switches, then writes its payload (or else the program file) and the uninstall
// entry into the emulated machine.
#include "installer.hpp"
#include "registry.hpp"
#include "winemu.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

using namespace winemu;

constexpr std::array<std::string_view, 5> kSilentSwitches = {
    "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/FORCECLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"};

// Inno Setup's exit codes for the two ways this run can fail.
constexpr int kSetupFailedToInitialize = 1;
constexpr int kFatalErrorWhileInstalling = 4;

bool hasSilentSwitches(int argc, char** argv)
{
    if (argc - 1 != static_cast<int>(kSilentSwitches.size()))
        return false;
    for (std::size_t i = 0; i < kSilentSwitches.size(); ++i) {
        if (argv[i + 1] != kSilentSwitches[i])
            return false;
    }
    return true;
}

std::string joinedArguments(int argc, char** argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    return joined;
}

void install(const InstallerSettings& settings, std::string_view self, const std::string& machineRoot,
             const std::string& programFolder)
{
    const std::string appFolder = programFolder + '\\' + settings.installDir;
    makeDirectories(nativePath(appFolder));
    bool exeInPayload = false;
    for (const PayloadFile& file : settings.payload) {
        const std::string target = appFolder + '\\' + file.path;
        makeDirectories(nativePath(target.substr(0, target.rfind('\\'))));
        writeFileAtomically(nativePath(target), self.substr(file.offset, file.size), 0755);
        exeInPayload = exeInPayload || file.path == settings.exeName;
    }
    if (!exeInPayload)
        writeFileAtomically(nativePath(appFolder + '\\' + settings.exeName), programFile(settings.version), 0755);

    KeyPath key;
    key.hive = settings.machineScope ? 0 : 1;
    key.parts = {"Software"};
    if (settings.wow64)
        key.parts.emplace_back("WOW6432Node");
    for (const char* part : {"Microsoft", "Windows", "CurrentVersion", "Uninstall"})
        key.parts.emplace_back(part);
    key.parts.push_back(settings.keyName);

    updateRegistry(machineRoot, [&](Registry& registry) {
        RegistryKey& entry = registry.create(key);
        entry.setValue({"DisplayName", "REG_SZ", settings.displayName});
        entry.setValue({"DisplayVersion", "REG_SZ", settings.version});
        entry.setValue({"Publisher", "REG_SZ", "Quendra Labs"});
        entry.setValue({"InstallLocation", "REG_SZ", appFolder + '\\'});
        entry.setValue({"UninstallString", "REG_SZ", '"' + appFolder + "\\unins000.exe\""});
    });
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = baseName(argc > 0 ? argv[0] : "setup");
    recordInvocation(program, argc, argv);
    const auto fail = [&](const std::string& message, int exitCode) {
        writeStderr(program + ": " + message + "\n");
        return exitCode;
    };

    const auto self = readFile("/proc/self/exe");
    const auto settings = self ? settingsFromExecutable(*self) : std::nullopt;
    if (!settings)
        return fail("this file carries no installer settings; make installers with winemu-make-installer",
                    kSetupFailedToInitialize);

    if (!hasSilentSwitches(argc, argv)) {
        std::string expected;
        for (const std::string_view flag : kSilentSwitches) {
            if (!expected.empty())
                expected += ' ';
            expected += flag;
        }
        return fail("expected exactly the switches " + expected + " in this order, got: "
                        + (argc > 1 ? joinedArguments(argc, argv) : "(none)"),
                    kSetupFailedToInitialize);
    }

    if (settings->exitCode != 0)
        return settings->exitCode;

    const char* root = std::getenv(kRootVariable);
    if (!root || !*root)
        return fail(std::string(kRootVariable) + " does not name the emulated machine folder",
                    kSetupFailedToInitialize);
    const std::string_view folderVariable =
        !settings->machineScope ? "LOCALAPPDATA" : settings->wow64 ? "ProgramFiles(x86)" : "ProgramFiles";
    const auto folder = environmentValue(folderVariable);
    if (!folder || folder->empty())
        return fail("the environment variable " + std::string(folderVariable) + " is not set",
                    kSetupFailedToInitialize);
    const std::string programFolder = settings->machineScope ? *folder : *folder + "\\Programs";

    try {
        install(*settings, *self, root, programFolder);
    } catch (const std::exception& error) {
        return fail(error.what(), kFatalErrorWhileInstalling);
    }
    return 0;
}
