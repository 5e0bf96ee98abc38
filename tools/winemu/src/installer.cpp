#include "installer.hpp"

#include "winemu.hpp"

#include <charconv>
#include <cstdint>

namespace winemu {

namespace {

constexpr std::string_view kMagic = "WINEMU-SETUP-V1\n";
constexpr std::size_t kLengthSize = 8;

void appendSetting(std::string& out, std::string_view name, std::string_view value)
{
    out += name;
    out += '=';
    out += value;
    out += '\n';
}

} // namespace

std::string settingsTrailer(const InstallerSettings& settings)
{
    std::string payload;
    appendSetting(payload, "name", settings.displayName);
    appendSetting(payload, "version", settings.version);
    appendSetting(payload, "key", settings.keyName);
    appendSetting(payload, "scope", settings.machineScope ? "machine" : "user");
    appendSetting(payload, "wow64", settings.wow64 ? "1" : "0");
    appendSetting(payload, "install-dir", settings.installDir);
    appendSetting(payload, "exe", settings.exeName);
    appendSetting(payload, "exit-code", std::to_string(settings.exitCode));

    std::string trailer = payload;
    std::uint64_t length = payload.size();
    for (std::size_t i = 0; i < kLengthSize; ++i, length >>= 8)
        trailer += static_cast<char>(length & 0xFF);
    trailer += kMagic;
    return trailer;
}

std::optional<InstallerSettings> settingsFromExecutable(std::string_view content)
{
    const std::size_t footer = kLengthSize + kMagic.size();
    if (content.size() < footer || content.substr(content.size() - kMagic.size()) != kMagic)
        return std::nullopt;
    std::uint64_t length = 0;
    const std::size_t lengthAt = content.size() - footer;
    for (std::size_t i = kLengthSize; i-- > 0;)
        length = (length << 8) | static_cast<unsigned char>(content[lengthAt + i]);
    if (length > lengthAt)
        return std::nullopt;
    std::string_view payload = content.substr(lengthAt - length, length);

    InstallerSettings settings;
    int seen = 0;
    while (!payload.empty()) {
        const auto end = payload.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = payload.substr(0, end);
        payload.remove_prefix(end + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (name == "name")
            settings.displayName = value;
        else if (name == "version")
            settings.version = value;
        else if (name == "key")
            settings.keyName = value;
        else if (name == "scope")
            settings.machineScope = value == "machine";
        else if (name == "wow64")
            settings.wow64 = value == "1";
        else if (name == "install-dir")
            settings.installDir = value;
        else if (name == "exe")
            settings.exeName = value;
        else if (name == "exit-code") {
            const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), settings.exitCode);
            if (error != std::errc() || ptr != value.data() + value.size())
                return std::nullopt;
        } else
            return std::nullopt;
        ++seen;
    }
    if (seen != 8)
        return std::nullopt;
    return settings;
}

std::string programFile(std::string_view version)
{
    // Everything after "exit" is never read by the shell, which leaves room for the version block.
    std::string script = R"(#!/bin/sh
# Program file of an emulated Windows install: records its start and exits.
if [ -n "$QUENDRA_WINEMU_LOG" ]; then
  tab=$(printf '\t')
  line=${0##*/}
  for arg in "$@"; do line="$line$tab$arg"; done
  printf '%s\n' "$line" >> "$QUENDRA_WINEMU_LOG"
fi
exit 0
)";
    script += versionInfoBlock(version, version);
    return script;
}

} // namespace winemu
