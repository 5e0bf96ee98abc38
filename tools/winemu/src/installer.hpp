// Demo installers: a copy of the installer stub with its settings appended as a trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winemu {

// A file the installer copies into its folder: its path there (backslashes between folders) and
// its size. The files' bytes lie one after another just before the settings.
struct PayloadFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t offset = 0; // where its bytes begin in the installer file (filled when read)
};

struct InstallerSettings {
    std::string displayName;
    std::string version;
    std::string keyName;    // the uninstall key, e.g. {AppId}_is1
    std::string installDir; // folder below the program folder; may hold backslashes
    std::string exeName;
    bool machineScope = true; // false: per-user install
    bool wow64 = false;       // 32-bit program on 64-bit Windows (machine scope only)
    int exitCode = 0;         // non-zero: change nothing and end with this code
    std::vector<PayloadFile> payload;
};

// Settings lines "name=value" (one "file=SIZE PATH" line per payload file), then their length as
// 8 bytes little-endian, then a 16-byte magic. Values must not hold line breaks. The payload's
// bytes go before the trailer.
std::string settingsTrailer(const InstallerSettings& settings);
std::optional<InstallerSettings> settingsFromExecutable(std::string_view content);

// A payload path that stays inside the install folder: relative, no "." or ".." part, no empty part.
bool isSafePayloadPath(std::string_view path);

// The program file an installer writes: a shell script that records its start in the invocation
// log and exits, followed by its version resource.
std::string programFile(std::string_view version);

} // namespace winemu
