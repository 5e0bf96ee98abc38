// Writing the version resource of a Windows executable, as a real installer's files carry one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace winemu::windows {

// A VS_VERSIONINFO block with ProductVersion and FileVersion both `version` (US English, UTF-16)
// and the fixed numbers taken from the version's leading numbers.
std::string versionInfoResource(std::string_view version);

// Replaces the executable's version resources with one for `version`. Throws std::runtime_error.
void stampVersion(const std::filesystem::path& executable, std::string_view version);

} // namespace winemu::windows
