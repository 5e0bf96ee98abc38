#include "version_resource.hpp"

#include "windows_support.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace winemu::windows {

namespace {

constexpr WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD kUnicodeCodePage = 1200;
constexpr WORD kBinary = 0;
constexpr WORD kText = 1;

void putWord(std::string& out, std::size_t at, WORD value)
{
    out[at] = char(value & 0xFF);
    out[at + 1] = char(value >> 8);
}

void appendWord(std::string& out, WORD value)
{
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void appendDword(std::string& out, DWORD value)
{
    appendWord(out, WORD(value & 0xFFFF));
    appendWord(out, WORD(value >> 16));
}

void appendText(std::string& out, std::wstring_view text)
{
    for (const wchar_t c : text)
        appendWord(out, WORD(c));
    appendWord(out, 0);
}

void padToDword(std::string& out)
{
    while (out.size() % 4 != 0)
        out += '\0';
}

// One node of the resource tree: wLength, wValueLength, wType, the key, the value, the children,
// each of the last three starting on a 32-bit boundary.
std::string node(std::wstring_view key, WORD type, std::string_view value, WORD valueLength,
                 const std::vector<std::string>& children = {})
{
    std::string out(6, '\0');
    appendText(out, key);
    padToDword(out);
    out += value;
    for (const std::string& child : children) {
        padToDword(out);
        out += child;
    }
    putWord(out, 0, WORD(out.size()));
    putWord(out, 2, valueLength);
    putWord(out, 4, type);
    return out;
}

std::string textNode(std::wstring_view key, std::wstring_view text)
{
    std::string value;
    appendText(value, text);
    return node(key, kText, value, WORD(text.size() + 1));
}

// Up to four leading numbers of "2.1.0+17" or "1.2.3.4"; missing ones are 0.
std::array<WORD, 4> numbersOf(std::string_view version)
{
    std::array<WORD, 4> numbers{};
    std::size_t index = 0;
    std::uint32_t current = 0;
    bool inNumber = false;
    for (const char c : version) {
        if (c >= '0' && c <= '9') {
            current = std::min<std::uint32_t>(current * 10 + std::uint32_t(c - '0'), 0xFFFF);
            inNumber = true;
            continue;
        }
        if (inNumber && index < numbers.size())
            numbers[index++] = WORD(current);
        current = 0;
        inNumber = false;
        if (c != '.')
            break;
    }
    if (inNumber && index < numbers.size())
        numbers[index] = WORD(current);
    return numbers;
}

BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list)
{
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
    return TRUE;
}

std::string systemMessage(const char* what)
{
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

} // namespace

std::string versionInfoResource(std::string_view version)
{
    const std::array<WORD, 4> n = numbersOf(version);
    const DWORD high = (DWORD(n[0]) << 16) | n[1];
    const DWORD low = (DWORD(n[2]) << 16) | n[3];
    std::string fixed;
    appendDword(fixed, 0xFEEF04BD); // signature
    appendDword(fixed, 0x00010000); // structure version
    appendDword(fixed, high);       // file version
    appendDword(fixed, low);
    appendDword(fixed, high);       // product version
    appendDword(fixed, low);
    appendDword(fixed, VS_FFI_FILEFLAGSMASK);
    appendDword(fixed, 0);
    appendDword(fixed, VOS_NT_WINDOWS32);
    appendDword(fixed, VFT_APP);
    appendDword(fixed, 0);
    appendDword(fixed, 0); // date
    appendDword(fixed, 0);

    const std::wstring text = wide(version);
    const std::string strings = node(L"StringFileInfo", kText, {}, 0,
                                     {node(L"040904B0", kText, {}, 0,
                                           {textNode(L"ProductVersion", text), textNode(L"FileVersion", text)})});
    std::string translation;
    appendWord(translation, kUsEnglish);
    appendWord(translation, kUnicodeCodePage);
    const std::string variables =
        node(L"VarFileInfo", kText, {}, 0, {node(L"Translation", kBinary, translation, WORD(translation.size()))});
    return node(L"VS_VERSION_INFO", kBinary, fixed, WORD(fixed.size()), {strings, variables});
}

void stampVersion(const std::filesystem::path& executable, std::string_view version)
{
    std::vector<WORD> languages;
    if (const HMODULE image = LoadLibraryExW(executable.c_str(), nullptr,
                                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
        EnumResourceLanguagesW(image, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO),
                               collectLanguage, reinterpret_cast<LONG_PTR>(&languages));
        FreeLibrary(image);
    }
    const HANDLE update = BeginUpdateResourceW(executable.c_str(), FALSE);
    if (!update)
        throw std::runtime_error(systemMessage("BeginUpdateResource"));
    bool ok = true;
    for (const WORD language : languages)
        ok = ok && UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), language, nullptr, 0);
    std::string resource = versionInfoResource(version);
    ok = ok && UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), kUsEnglish, resource.data(),
                               DWORD(resource.size()));
    if (!ok) {
        const std::string message = systemMessage("UpdateResource");
        EndUpdateResourceW(update, TRUE);
        throw std::runtime_error(message);
    }
    if (!EndUpdateResourceW(update, FALSE))
        throw std::runtime_error(systemMessage("EndUpdateResource"));
}

} // namespace winemu::windows
