// The settings trailer of a demo installer. Standard C++ only: the Linux and the Windows installer
// stubs both read it.
#include "installer.hpp"

#include <charconv>
#include <cstdint>

namespace winemu {

namespace {

constexpr std::string_view kMagic = "WINEMU-SETUP-V1\n";
constexpr std::size_t kLengthSize = 8;
constexpr int kRequiredSettings = 8;

void appendSetting(std::string& out, std::string_view name, std::string_view value)
{
    out += name;
    out += '=';
    out += value;
    out += '\n';
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out)
{
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && ptr == text.data() + text.size() && !text.empty();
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
    for (const PayloadFile& file : settings.payload)
        appendSetting(payload, "file", std::to_string(file.size) + ' ' + file.path);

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
    const std::size_t settingsAt = lengthAt - length;
    std::string_view text = content.substr(settingsAt, length);

    InstallerSettings settings;
    int seen = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (name == "file") {
            const auto space = value.find(' ');
            PayloadFile file;
            if (space == std::string_view::npos || !parseNumber(value.substr(0, space), file.size))
                return std::nullopt;
            file.path = value.substr(space + 1);
            if (!isSafePayloadPath(file.path))
                return std::nullopt;
            settings.payload.push_back(std::move(file));
            continue;
        }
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
            if (!parseNumber(value, settings.exitCode))
                return std::nullopt;
        } else
            return std::nullopt;
        ++seen;
    }
    if (seen != kRequiredSettings)
        return std::nullopt;

    std::uint64_t payloadSize = 0;
    for (const PayloadFile& file : settings.payload) {
        if (file.size > settingsAt - payloadSize)
            return std::nullopt;
        payloadSize += file.size;
    }
    std::uint64_t offset = settingsAt - payloadSize;
    for (PayloadFile& file : settings.payload) {
        file.offset = offset;
        offset += file.size;
    }
    return settings;
}

bool isSafePayloadPath(std::string_view path)
{
    if (path.empty() || path.front() == '\\' || path.front() == '/')
        return false;
    while (true) {
        const auto end = path.find_first_of("\\/");
        const std::string_view part = path.substr(0, end);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos)
            return false;
        if (end == std::string_view::npos)
            return true;
        path.remove_prefix(end + 1);
    }
}

} // namespace winemu
