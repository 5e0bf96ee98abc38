// Shared pieces of the Windows stand-ins: environment, paths, files, the invocation log and the
// emulated version resource.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace winemu {

inline constexpr const char* kRootVariable = "QUENDRA_WINEMU_ROOT";
inline constexpr const char* kLogVariable = "QUENDRA_WINEMU_LOG";

std::string upperAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool containsIgnoreCase(std::string_view haystack, std::string_view needle);

// Windows matches environment names regardless of letter case; an exact match wins.
std::optional<std::string> environmentValue(std::string_view name);

// A backslash counts as a path separator in the emulated machine.
std::string nativePath(std::string_view windowsPath);

std::string baseName(std::string_view path);

// Appends "program<TAB>arg1<TAB>...<LF>" to the file named by QUENDRA_WINEMU_LOG with a single
// O_APPEND write, so lines of concurrent runs never interleave.
void recordInvocation(std::string_view program, int argc, char** argv);

bool writeAll(int fd, std::string_view data);
void writeStdout(std::string_view data);
void writeStderr(std::string_view data);

std::optional<std::string> readFile(const std::string& path);
// Writes a temporary file beside the target and renames it over the target, so readers see
// either the old or the new content. Throws std::runtime_error on failure.
void writeFileAtomically(const std::string& path, std::string_view content, mode_t mode);
// Creates the folder and all missing parents. Throws std::runtime_error on failure.
void makeDirectories(const std::string& path);

// Version resource of an emulated executable: a line "WINEMU-VERSIONINFO" followed by
// "Name=Value" lines. Either value may be missing, which reads as empty.
struct VersionInfo {
    std::string productVersion;
    std::string fileVersion;
};

std::optional<VersionInfo> readVersionInfo(std::string_view fileContent);
std::string versionInfoBlock(std::string_view productVersion, std::string_view fileVersion);

} // namespace winemu
