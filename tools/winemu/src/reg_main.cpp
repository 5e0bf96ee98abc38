// Stand-in for the Windows "reg" command over the emulated registry: query (one value, or a
// search of value data), add and delete. Output and exit codes follow the Windows console tool.
#include "registry.hpp"
#include "winemu.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace winemu;

constexpr std::string_view kSuccess = "The operation completed successfully.\r\n";
constexpr std::string_view kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\r\n";

// Ends the command: the message goes to standard error and the exit code is 1.
struct Failure {
    std::string message;
};

// Builds the message but does not throw; callers write "throw syntaxError(...)", which keeps the
// end of the control flow visible at the call.
Failure syntaxError(std::string_view operation)
{
    return {"ERROR: Invalid syntax.\r\nType \"REG " + std::string(operation) + " /?\" for usage.\r\n"};
}

Failure invalidKeyName(std::string_view operation)
{
    return {"ERROR: Invalid key name.\r\nType \"REG " + std::string(operation) + " /?\" for usage.\r\n"};
}

// Accepts both "/v" and "-v" in either letter case. The size test keeps an empty argument from
// reaching front().
bool isOption(std::string_view arg, std::string_view name)
{
    return arg.size() > 1 && (arg.front() == '/' || arg.front() == '-') && equalsIgnoreCase(arg.substr(1), name);
}

// An unset variable and an empty one are refused alike. The commands call this after checking
// their arguments, so a syntax error is reported even when the variable is missing.
std::string machineRoot()
{
    const char* root = std::getenv(kRootVariable);
    if (!root || !*root)
        throw Failure{"ERROR: " + std::string(kRootVariable) + " does not name the emulated machine folder.\r\n"};
    return root;
}

// args[0] is the operation and args[1] the key, so option parsing in the commands starts at index
// 2.
KeyPath keyPathArgument(const std::vector<std::string_view>& args, std::string_view operation)
{
    if (args.size() < 2)
        throw syntaxError(operation);
    const auto path = parseKeyPath(args[1]);
    if (!path)
        throw invalidKeyName(operation);
    return *path;
}

// Reads the option's argument, refusing a repeated option or a missing argument.
void takeArgument(const std::vector<std::string_view>& args, std::size_t& i,
                  std::optional<std::string>& target, std::string_view operation)
{
    // On success i is left on the argument, and the caller's loop then moves past it: for "QUERY
    // key /v Name", i goes from 2 to 3. The argument is not examined, so "/v /s" asks for a value
    // named "/s".
    if (target || i + 1 >= args.size())
        throw syntaxError(operation);
    target = std::string(args[++i]);
}

void setFlag(bool& flag, std::string_view operation)
{
    if (flag)
        throw syntaxError(operation);
    flag = true;
}

std::string valueLine(const RegistryValue& value)
{
    return "    " + value.name + "    " + value.type + "    " + value.data + "\r\n";
}

// Visits the key first and then its subkeys, in their stored order. fullName grows by one name per
// level, while out and matches are shared by the whole recursion.
void searchData(const RegistryKey& key, const std::string& fullName, std::string_view text,
                bool recursive, std::string& out, std::size_t& matches)
{
    // The matching lines are gathered first because the key's heading is printed only when at
    // least one value matched.
    std::string lines;
    for (const RegistryValue& value : key.values()) {
        if (containsIgnoreCase(value.data, text)) {
            lines += valueLine(value);
            ++matches;
        }
    }
    if (!lines.empty())
        out += fullName + "\r\n" + lines + "\r\n";
    if (!recursive)
        return;
    for (const auto& subkey : key.subkeys())
        searchData(*subkey, fullName + '\\' + subkey->name(), text, true, out, matches);
}

int query(const std::vector<std::string_view>& args, std::string& out)
{
    constexpr std::string_view operation = "QUERY";
    const KeyPath path = keyPathArgument(args, operation);
    std::optional<std::string> valueName;
    std::optional<std::string> findText;
    bool recursive = false;
    bool dataOnly = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (isOption(args[i], "v"))
            takeArgument(args, i, valueName, operation);
        else if (isOption(args[i], "f"))
            takeArgument(args, i, findText, operation);
        else if (isOption(args[i], "s"))
            setFlag(recursive, operation);
        else if (isOption(args[i], "d"))
            setFlag(dataOnly, operation);
        else
            throw syntaxError(operation);
    }
    // Two forms are accepted: /v alone, or /f together with /d and optionally /s. Other mixes,
    // such as /f without /d or /v with /s, are syntax errors.
    const bool valueQuery = valueName && !findText && !recursive && !dataOnly;
    const bool dataSearch = findText && dataOnly && !valueName;
    if (!valueQuery && !dataSearch)
        throw syntaxError(operation);

    Registry registry = loadRegistry(machineRoot());
    const auto found = registry.find(path);
    if (!found)
        throw Failure{std::string(kNotFound)};

    if (valueQuery) {
        const RegistryValue* value = found->key->value(*valueName);
        if (!value)
            throw Failure{std::string(kNotFound)};
        // The heading uses the names stored in the registry, not the spelling typed by the caller,
        // so a short hive name comes out as the full one.
        out = "\r\n" + found->fullName + "\r\n" + valueLine(*value) + "\r\n";
        return 0;
    }

    std::size_t matches = 0;
    out = "\r\n";
    searchData(*found->key, found->fullName, *findText, recursive, out, matches);
    out += "End of search: " + std::to_string(matches) + " match(es) found.\r\n";
    // A search without matches returns 1 instead of throwing, so its summary line still reaches
    // standard output.
    return matches > 0 ? 0 : 1;
}

// Normalizes a number to lower-case hexadecimal: "31" and "0x1F" both become "0x1f". Number is an
// unsigned type, so a minus sign is refused, and so is a value too large for it, such as
// 4294967296 for 32 bits.
template <typename Number>
std::string hexNumber(std::string_view text)
{
    Number number = 0;
    int base = 10;
    // "0x" alone is too short for this branch; it is then read as decimal, stops at the x and is
    // refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // Empty text skips the parsing and leaves 0, so a number added without data is stored as
    // "0x0".
    if (!text.empty()) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
        if (error != std::errc() || end != text.data() + text.size())
            throw Failure{"ERROR: Invalid number for the value type.\r\n"};
    }
    // A 64-bit number needs at most 16 hexadecimal digits, so the buffer cannot be too small.
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number, 16);
    return "0x" + std::string(digits, end);
}

// Two digits make one byte, hence the even count. "0aff" is stored as "0AFF", and empty text
// passes as empty data.
std::string binaryData(std::string_view text)
{
    if (text.size() % 2 != 0)
        throw Failure{"ERROR: REG_BINARY data needs an even number of hexadecimal digits.\r\n"};
    // isxdigit is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast.
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw Failure{"ERROR: REG_BINARY data needs an even number of hexadecimal digits.\r\n"};
    }
    return upperAscii(text);
}

// Brings data into the form "reg query" prints for its type.
std::string storedData(const std::string& type, std::string_view data)
{
    if (type == "REG_DWORD")
        return hexNumber<std::uint32_t>(data);
    if (type == "REG_QWORD")
        return hexNumber<std::uint64_t>(data);
    if (type == "REG_BINARY")
        return binaryData(data);
    return std::string(data);
}

int add(const std::vector<std::string_view>& args, std::string& out)
{
    constexpr std::string_view operation = "ADD";
    const KeyPath path = keyPathArgument(args, operation);
    std::optional<std::string> valueName;
    std::optional<std::string> type;
    std::optional<std::string> data;
    bool force = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (isOption(args[i], "v"))
            takeArgument(args, i, valueName, operation);
        else if (isOption(args[i], "t"))
            takeArgument(args, i, type, operation);
        else if (isOption(args[i], "d"))
            takeArgument(args, i, data, operation);
        else if (isOption(args[i], "f"))
            setFlag(force, operation);
        else
            throw syntaxError(operation);
    }
    // A type or data needs a value to belong to. With none of the three, the command just creates
    // the key.
    if (!valueName && (type || data))
        throw syntaxError(operation);
    // Upper case matters beyond this check: Registry::parse compares type names exactly, so a type
    // stored as "reg_sz" would make the file unreadable. A type added here must also be in
    // kValueTypes in registry.cpp.
    const std::string typeName = upperAscii(type.value_or("REG_SZ"));
    if (typeName != "REG_SZ" && typeName != "REG_EXPAND_SZ" && typeName != "REG_MULTI_SZ"
        && typeName != "REG_DWORD" && typeName != "REG_QWORD" && typeName != "REG_BINARY"
        && typeName != "REG_NONE")
        throw syntaxError(operation);
    // Converted before updateRegistry is called, so bad data ends the command without taking the
    // lock or touching the file.
    const std::string stored = storedData(typeName, data.value_or(""));

    // create also makes the missing parent keys, and setValue replaces a value of the same name.
    updateRegistry(machineRoot(), [&](Registry& registry) {
        RegistryKey& key = registry.create(path);
        if (valueName)
            key.setValue({*valueName, typeName, stored});
    });
    out = kSuccess;
    return 0;
}

int deleteKeyOrValue(const std::vector<std::string_view>& args, std::string& out)
{
    constexpr std::string_view operation = "DELETE";
    const KeyPath path = keyPathArgument(args, operation);
    std::optional<std::string> valueName;
    bool force = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (isOption(args[i], "v"))
            takeArgument(args, i, valueName, operation);
        else if (isOption(args[i], "f"))
            setFlag(force, operation);
        else
            throw syntaxError(operation);
    }
    // A hive itself cannot be deleted, but a value directly in it can, so the path may be bare
    // when /v is given.
    if (!valueName && path.parts.empty())
        throw invalidKeyName(operation);

    // Throwing from the callback leaves updateRegistry before it writes, so a failed delete keeps
    // the registry file as it was.
    updateRegistry(machineRoot(), [&](Registry& registry) {
        if (!valueName) {
            if (!registry.remove(path))
                throw Failure{std::string(kNotFound)};
            return;
        }
        const auto found = registry.find(path);
        if (!found || !found->key->removeValue(*valueName))
            throw Failure{std::string(kNotFound)};
    });
    out = kSuccess;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    recordInvocation("reg", argc, argv);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string out;
    try {
        int exitCode = 0;
        // Without arguments the operation is an empty string, which matches no command and ends in
        // the general syntax error.
        const std::string operation = args.empty() ? std::string() : upperAscii(args[0]);
        if (operation == "QUERY")
            exitCode = query(args, out);
        else if (operation == "ADD")
            exitCode = add(args, out);
        else if (operation == "DELETE")
            exitCode = deleteKeyOrValue(args, out);
        else
            throw Failure{"ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n"};
        // Reached only when the command did not throw, so a failed command prints nothing on
        // standard output.
        writeStdout(out);
        return exitCode;
    } catch (const Failure& failure) {
        // Failure does not derive from std::exception and needs its own handler; its message
        // already carries the "ERROR: " prefix and line end that the handler below adds.
        writeStderr(failure.message);
    } catch (const std::exception& error) {
        writeStderr("ERROR: " + std::string(error.what()) + "\r\n");
    }
    return 1;
}
