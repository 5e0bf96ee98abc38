// The emulated registry: a tree of keys per hive, kept in one text file inside the emulated
// machine folder (format in README.md).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winemu {

struct RegistryValue {
    std::string name;
    std::string type; // REG_SZ, REG_DWORD, ...
    std::string data; // exactly as "reg query" prints it
};

class RegistryKey {
public:
    explicit RegistryKey(std::string name) : m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }
    const std::vector<RegistryValue>& values() const { return m_values; }
    const std::vector<std::unique_ptr<RegistryKey>>& subkeys() const { return m_subkeys; }

    // Names match without regard to letter case, as on Windows.
    RegistryKey* subkey(std::string_view name) const;
    RegistryKey& subkeyOrCreate(std::string_view name);
    bool removeSubkey(std::string_view name);

    const RegistryValue* value(std::string_view name) const;
    // Replaces a value of the same name in place (keeping the stored name), or appends it.
    void setValue(RegistryValue value);
    bool removeValue(std::string_view name);

private:
    std::vector<std::unique_ptr<RegistryKey>>::const_iterator lowerBound(std::string_view name) const;

    std::string m_name;
    std::vector<RegistryValue> m_values; // in the order they were written
    std::vector<std::unique_ptr<RegistryKey>> m_subkeys; // sorted the way Windows lists them
};

// A key path as given on the command line, with the hive already recognised.
struct KeyPath {
    std::size_t hive = 0;
    std::vector<std::string> parts;
};

inline constexpr std::array<std::string_view, 5> kHiveNames = {
    "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS",
    "HKEY_CURRENT_CONFIG"};
inline constexpr std::array<std::string_view, 5> kHiveShortNames = {"HKLM", "HKCU", "HKCR", "HKU",
                                                                     "HKCC"};

// Accepts short and long hive names in any letter case; absent for an unknown hive or an empty
// part (a doubled backslash). One trailing backslash is allowed.
std::optional<KeyPath> parseKeyPath(std::string_view text);

class Registry {
public:
    Registry();

    RegistryKey& hive(std::size_t index) { return *m_hives[index]; }

    struct Found {
        RegistryKey* key = nullptr;
        std::string fullName; // long hive name and the stored spelling of every part
    };
    std::optional<Found> find(const KeyPath& path);
    RegistryKey& create(const KeyPath& path);
    // Removes the key with all its subkeys; a hive itself cannot be removed.
    bool remove(const KeyPath& path);

    std::string serialize() const;
    // Throws std::runtime_error naming the line that cannot be read.
    static Registry parse(std::string_view text);

private:
    std::array<std::unique_ptr<RegistryKey>, kHiveNames.size()> m_hives;
};

std::string registryFilePath(const std::string& machineRoot);

// Reads the registry of the machine; a machine without a registry file has an empty one.
// Throws std::runtime_error when the file exists but cannot be read.
Registry loadRegistry(const std::string& machineRoot);

// Runs change on the current registry and stores the result, holding an exclusive lock for the
// whole read-modify-write so that concurrent writers never lose each other's changes.
void updateRegistry(const std::string& machineRoot, const std::function<void(Registry&)>& change);

} // namespace winemu
