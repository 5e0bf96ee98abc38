// Stand-in for "powershell" that answers the one query the hub makes of it: the ProductVersion or
// FileVersion of a file's version resource. Anything else is refused with a non-zero exit code.
#include "powershell_command.hpp"
#include "winemu.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace winemu;

int main(int argc, char** argv)
{
    recordInvocation("powershell", argc, argv);
    const auto command = commandArgument(std::vector<std::string>(argv + 1, argv + argc));
    const auto query = command ? parseVersionQuery(*command) : std::nullopt;
    if (!query) {
        writeStderr(unsupportedCommandMessage(command));
        return 1;
    }

    const std::string path = nativePath(query->path);
    struct stat info {};
    if (query->path.empty() || ::stat(path.c_str(), &info) != 0) {
        writeStderr(pathNotFoundRecord(*command, query->path));
        return 1;
    }
    // A folder has no VersionInfo, so the property is $null and nothing is printed.
    if (S_ISDIR(info.st_mode))
        return 0;

    const auto content = readFile(path);
    if (!content) {
        writeStderr("Get-Item : Access to the path '" + query->path + "' is denied.\r\n");
        return 1;
    }
    const auto versionInfo = readVersionInfo(*content);
    std::string out;
    if (versionInfo)
        out = query->fileVersion ? versionInfo->fileVersion : versionInfo->productVersion;
    writeStdout(out + "\r\n");
    return 0;
}
