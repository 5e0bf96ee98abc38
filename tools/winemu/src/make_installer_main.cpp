// Builds a demo installer: a copy of winemu-installer-stub (found beside this program) with the
// installer's settings appended.
#include "installer.hpp"
#include "winemu.hpp"

#include <unistd.h>

#include <charconv>
#include <exception>
#include <limits.h>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace winemu;

constexpr std::string_view kUsage =
    "usage: winemu-make-installer --out FILE --name DISPLAYNAME --version V --key KEYNAME\n"
    "                             --scope machine|user [--wow64] --install-dir FOLDER --exe FILE.exe\n"
    "                             [--exit-code N]\n";

constexpr int kUsageError = 2;

struct UsageError {
    std::string message;
};

std::string stubPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        throw std::runtime_error("cannot find this program's own file");
    const std::string self(buffer, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "winemu-installer-stub";
}

InstallerSettings parseArguments(int argc, char** argv, std::string& out)
{
    std::map<std::string, std::string, std::less<>> options;
    bool wow64 = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--wow64") {
            wow64 = true;
            continue;
        }
        if (arg != "--out" && arg != "--name" && arg != "--version" && arg != "--key" && arg != "--scope"
            && arg != "--install-dir" && arg != "--exe" && arg != "--exit-code")
            throw UsageError{"unknown argument " + std::string(arg)};
        if (i + 1 >= argc)
            throw UsageError{std::string(arg) + " needs a value"};
        if (!options.emplace(arg.substr(2), argv[++i]).second)
            throw UsageError{std::string(arg) + " given twice"};
    }
    for (const char* required : {"out", "name", "version", "key", "scope", "install-dir", "exe"}) {
        const auto found = options.find(required);
        if (found == options.end() || found->second.empty())
            throw UsageError{"--" + std::string(required) + " is required"};
    }
    for (const auto& [name, value] : options) {
        if (value.find_first_of("\r\n") != std::string::npos)
            throw UsageError{"--" + name + " must not hold a line break"};
    }

    InstallerSettings settings;
    settings.displayName = options["name"];
    settings.version = options["version"];
    settings.keyName = options["key"];
    settings.installDir = options["install-dir"];
    settings.exeName = options["exe"];
    settings.wow64 = wow64;
    if (options["scope"] != "machine" && options["scope"] != "user")
        throw UsageError{"--scope is machine or user"};
    settings.machineScope = options["scope"] == "machine";
    if (wow64 && !settings.machineScope)
        throw UsageError{"--wow64 applies to --scope machine only"};
    if (settings.exeName.find_first_of("\\/") != std::string::npos)
        throw UsageError{"--exe is a file name, not a path"};
    if (settings.keyName.find('\\') != std::string::npos)
        throw UsageError{"--key is one key name"};
    if (const auto code = options.find("exit-code"); code != options.end()) {
        const std::string& text = code->second;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), settings.exitCode);
        if (error != std::errc() || end != text.data() + text.size() || settings.exitCode < 0
            || settings.exitCode > 255)
            throw UsageError{"--exit-code is a number from 0 to 255"};
    }
    out = options["out"];
    return settings;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        std::string out;
        const InstallerSettings settings = parseArguments(argc, argv, out);
        const std::string stub = stubPath();
        const auto content = readFile(stub);
        if (!content)
            throw std::runtime_error("cannot read " + stub);
        writeFileAtomically(out, *content + settingsTrailer(settings), 0755);
        return 0;
    } catch (const UsageError& error) {
        writeStderr("winemu-make-installer: " + error.message + "\n" + std::string(kUsage));
        return kUsageError;
    } catch (const std::exception& error) {
        writeStderr("winemu-make-installer: " + std::string(error.what()) + "\n");
        return 1;
    }
}
