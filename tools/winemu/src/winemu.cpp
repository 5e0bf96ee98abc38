#include "winemu.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace winemu {

namespace {

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Kept without line breaks so that no compiled program carries a line that reads as a marker.
constexpr std::string_view kVersionMarker = "WINEMU-VERSIONINFO";

std::string systemError(std::string_view what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::string upperAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = upper(c);
    return result;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

bool containsIgnoreCase(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (needle.size() > haystack.size())
        return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (equalsIgnoreCase(haystack.substr(i, needle.size()), needle))
            return true;
    }
    return false;
}

std::optional<std::string> environmentValue(std::string_view name)
{
    const std::string exact(name);
    if (const char* value = std::getenv(exact.c_str()))
        return std::string(value);
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        const auto eq = item.find('=');
        if (eq != std::string_view::npos && equalsIgnoreCase(item.substr(0, eq), name))
            return std::string(item.substr(eq + 1));
    }
    return std::nullopt;
}

std::string nativePath(std::string_view windowsPath)
{
    std::string result(windowsPath);
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

std::string baseName(std::string_view path)
{
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void recordInvocation(std::string_view program, int argc, char** argv)
{
    const char* logPath = std::getenv(kLogVariable);
    if (!logPath || !*logPath)
        return;
    std::string line(program);
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += '\n';
    const int fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    writeAll(fd, line);
    ::close(fd);
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void writeStdout(std::string_view data)
{
    writeAll(STDOUT_FILENO, data);
}

void writeStderr(std::string_view data)
{
    writeAll(STDERR_FILENO, data);
}

std::optional<std::string> readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

void writeFileAtomically(const std::string& path, std::string_view content, mode_t mode)
{
    const std::string temporary = path + ".winemu-" + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error(systemError("cannot create", temporary));
    std::string failure;
    if (!writeAll(fd, content) || ::fchmod(fd, mode) != 0)
        failure = systemError("cannot write", temporary);
    if (::close(fd) != 0 && failure.empty())
        failure = systemError("cannot write", temporary);
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        throw std::runtime_error(failure);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string message = systemError("cannot replace", path);
        ::unlink(temporary.c_str());
        throw std::runtime_error(message);
    }
}

void makeDirectories(const std::string& path)
{
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty())
            continue;
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error(systemError("cannot create folder", prefix));
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::runtime_error("cannot create folder " + path + ": a file is in the way");
}

std::optional<VersionInfo> readVersionInfo(std::string_view content)
{
    // The last marker that fills a whole line counts; program bytes before it may hold anything.
    std::size_t blockStart = std::string_view::npos;
    for (std::size_t pos = content.rfind(kVersionMarker); pos != std::string_view::npos;
         pos = pos == 0 ? std::string_view::npos : content.rfind(kVersionMarker, pos - 1)) {
        const bool atLineStart = pos == 0 || content[pos - 1] == '\n';
        std::string_view rest = content.substr(pos + kVersionMarker.size());
        if (!rest.empty() && rest.front() == '\r')
            rest.remove_prefix(1);
        if (atLineStart && !rest.empty() && rest.front() == '\n') {
            blockStart = content.size() - rest.size() + 1;
            break;
        }
    }
    if (blockStart == std::string_view::npos)
        return std::nullopt;

    VersionInfo info;
    std::string_view rest = content.substr(blockStart);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            break;
        const std::string_view name = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (name == "ProductVersion")
            info.productVersion = value;
        else if (name == "FileVersion")
            info.fileVersion = value;
    }
    return info;
}

std::string versionInfoBlock(std::string_view productVersion, std::string_view fileVersion)
{
    std::string block(kVersionMarker);
    block += "\nProductVersion=";
    block += productVersion;
    block += "\nFileVersion=";
    block += fileVersion;
    block += '\n';
    return block;
}

} // namespace winemu
