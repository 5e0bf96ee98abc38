// Builds a demo installer: a copy of winemu-installer-stub (found beside this program, or the stub
// given with --stub, such as the Windows one) with the files of --payload and the installer's
// settings appended.
#include "installer.hpp"
#include "winemu.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <limits.h>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace winemu;

constexpr std::string_view kUsage =
    "usage: winemu-make-installer --out FILE --name DISPLAYNAME --version V --key KEYNAME\n"
    "                             --scope machine|user [--wow64] --install-dir FOLDER --exe FILE.exe\n"
    "                             [--exit-code N] [--payload FOLDER] [--stub FILE]\n";

// A wrong command line exits with 2, which lets a script tell it from a failure while building,
// which exits with 1.
constexpr int kUsageError = 2;

// Thrown for a mistake in the command line or the payload. It does not derive from std::exception,
// so main can catch it separately and print the usage text after the message.
struct UsageError {
    std::string message;
};

// Follows the /proc/self/exe link to the running program, so the stub is found whatever the
// current folder is and however the program was started.
std::string stubPath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        throw std::runtime_error("cannot find this program's own file");
    const std::string self(buffer, static_cast<std::size_t>(length));
    // The + 1 keeps the slash: "/opt/bin/tool" gives "/opt/bin/" and then the stub's name.
    return self.substr(0, self.rfind('/') + 1) + "winemu-installer-stub";
}

struct Arguments {
    InstallerSettings settings;
    std::string out;
    std::string stub;           // empty: the stub beside this program
    std::string payloadFolder;  // empty: no payload
};

// Works in two passes: the loop collects the options by name without their dashes, then the checks
// run on the complete set. So options may come in any order, and a broken rule ends in a
// UsageError.
Arguments parseArguments(int argc, char** argv)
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
            && arg != "--install-dir" && arg != "--exe" && arg != "--exit-code" && arg != "--payload"
            && arg != "--stub")
            throw UsageError{"unknown argument " + std::string(arg)};
        // The next word is taken as the value whatever it looks like: "--out --name" sets out to
        // "--name".
        if (i + 1 >= argc)
            throw UsageError{std::string(arg) + " needs a value"};
        // emplace leaves an existing entry alone and reports false, which is how a repeated option
        // is noticed. ++i steps over the value so the loop does not read it as an option.
        if (!options.emplace(arg.substr(2), argv[++i]).second)
            throw UsageError{std::string(arg) + " given twice"};
    }
    // An empty value counts as missing, so --name "" is refused too.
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
    // Without --exit-code the default in InstallerSettings stays. from_chars accepts a minus sign,
    // hence the test for negative numbers, and stops at the first foreign character, so "12x" is
    // caught by comparing end with the end of the text.
    if (const auto code = options.find("exit-code"); code != options.end()) {
        const std::string& text = code->second;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), settings.exitCode);
        if (error != std::errc() || end != text.data() + text.size() || settings.exitCode < 0
            || settings.exitCode > 255)
            throw UsageError{"--exit-code is a number from 0 to 255"};
    }
    Arguments arguments;
    arguments.settings = settings;
    arguments.out = options["out"];
    // For an option that was not given, operator[] yields an empty string, which is what Arguments
    // uses to mean "not given".
    arguments.stub = options["stub"];
    arguments.payloadFolder = options["payload"];
    return arguments;
}

// Every file below the folder, in name order, with its path relative to the folder written with
// backslashes; the contents are appended to `bytes` in the same order.
std::vector<PayloadFile> collectPayload(const std::string& folder, const std::string& exeName, std::string& bytes)
{
    namespace fs = std::filesystem;
    // Directory iteration has no defined order, so the paths are gathered and sorted before any
    // content is read. The same folder then gives the same payload order each time.
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file())
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<PayloadFile> payload;
    bool hasExe = false;
    for (const fs::path& file : files) {
        std::string relative = fs::relative(file, folder).generic_string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        if (relative.find_first_of("\r\n") != std::string::npos || !isSafePayloadPath(relative))
            throw UsageError{"--payload holds a file name the installer cannot carry: " + relative};
        const auto content = readFile(file.string());
        if (!content)
            throw std::runtime_error("cannot read " + file.string());
        // The caller passes a string that already holds the stub, so the contents land directly
        // behind it. Each file's entry is pushed in the same step to keep list and bytes in the
        // same order.
        bytes += *content;
        payload.push_back({relative, content->size(), 0});
        // exeName holds no separator, so only a file at the top of the folder can match:
        // "bin\app.exe" does not count as "app.exe". Letter case must match as well.
        hasExe = hasExe || relative == exeName;
    }
    if (!hasExe)
        throw UsageError{"--payload must hold the program file " + exeName + " at its top"};
    return payload;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        Arguments arguments = parseArguments(argc, argv);
        const std::string stub = arguments.stub.empty() ? stubPath() : arguments.stub;
        const auto content = readFile(stub);
        if (!content)
            throw std::runtime_error("cannot read " + stub);
        std::string installer = *content;
        // The installer grows in a fixed order: stub, file contents, trailer. The payload list has
        // to be in the settings before settingsTrailer is called, or the trailer would be built
        // without it.
        if (!arguments.payloadFolder.empty())
            arguments.settings.payload = collectPayload(arguments.payloadFolder, arguments.settings.exeName, installer);
        installer += settingsTrailer(arguments.settings);
        // Mode 0755 makes the result executable. Nothing is written to the output path until all
        // inputs have been read and checked.
        writeFileAtomically(arguments.out, installer, 0755);
        return 0;
    } catch (const UsageError& error) {
        writeStderr("winemu-make-installer: " + error.message + "\n" + std::string(kUsage));
        return kUsageError;
    } catch (const std::exception& error) {
        writeStderr("winemu-make-installer: " + std::string(error.what()) + "\n");
        return 1;
    }
}
