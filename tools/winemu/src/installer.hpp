// Demo installers: a copy of the installer stub with its settings appended as a trailer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winemu {

struct InstallerSettings {
    std::string displayName;
    std::string version;
    std::string keyName;    // the uninstall key, e.g. {AppId}_is1
    std::string installDir; // folder below the program folder; may hold backslashes
    std::string exeName;
    bool machineScope = true; // false: per-user install
    bool wow64 = false;       // 32-bit program on 64-bit Windows (machine scope only)
    int exitCode = 0;         // non-zero: change nothing and end with this code
};

// Payload lines "name=value", then the payload length as 8 bytes little-endian, then a 16-byte
// magic. Values must not hold line breaks.
std::string settingsTrailer(const InstallerSettings& settings);
std::optional<InstallerSettings> settingsFromExecutable(std::string_view content);

// The program file an installer writes: a shell script that records its start in the invocation
// log and exits, followed by its version resource.
std::string programFile(std::string_view version);

} // namespace winemu
