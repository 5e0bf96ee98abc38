// Small pieces the Windows stand-ins share: UTF-8 and UTF-16, the environment, whole files, the
// invocation log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace winemu::windows {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// The environment variable, nullopt when unset (Windows matches names without regard to case).
std::optional<std::wstring> environmentValue(const wchar_t* name);

std::optional<std::string> readFile(const std::filesystem::path& path);
// Throws std::runtime_error on failure.
void writeFile(const std::filesystem::path& path, std::string_view content);

// Appends "program<TAB>arg1<TAB>...<LF>" (UTF-8) to the file named by QUENDRA_WINEMU_LOG, in one
// append-only write so that lines of concurrent runs do not interleave.
void recordInvocation(std::wstring_view program, int argc, wchar_t** argv);

// Text as a console program writes it to a pipe: in the output code page of its console, the OEM
// code page when it has none (Windows PowerShell 5.1 and reg.exe do so; characters the code page
// lacks become "?").
std::string consoleBytes(std::wstring_view text);

void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

} // namespace winemu::windows
