// The one PowerShell command the hub runs, as the stand-ins read it:
//   powershell [-NoProfile] [-NonInteractive] [-NoLogo] -Command "(Get-Item -LiteralPath '<path>').VersionInfo.ProductVersion"
// (or .FileVersion). Arguments and paths are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winemu {

struct VersionQuery {
    std::string path; // the literal path with doubled quotes already turned back into one
    bool fileVersion = false;
};

// The text after -Command, the words after it joined by spaces as PowerShell does; nullopt for
// any other command line. `arguments` leaves out the program name.
std::optional<std::string> commandArgument(const std::vector<std::string>& arguments);

// Reads "(Get-Item -LiteralPath '<path>').VersionInfo.<Property>". PowerShell ignores letter case
// in names, allows white space between the tokens, and takes the apostrophe and the typographic
// single quotes U+2018 to U+201B alike.
std::optional<VersionQuery> parseVersionQuery(std::string_view command);

// What PowerShell prints on standard error for a path that does not exist.
std::string pathNotFoundRecord(const std::string& command, const std::string& path);

// What the stand-ins print for any other command line.
std::string unsupportedCommandMessage(const std::optional<std::string>& command);

} // namespace winemu
