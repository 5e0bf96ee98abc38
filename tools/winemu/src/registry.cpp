/*
 * Keeps a tree of registry keys in memory and stores it as one text file. Reading splits the file
 * into lines and rebuilds the tree; writing walks the tree and escapes the characters that would
 * break the line format. Names are matched without regard to letter case, and subkeys stay sorted
 * so they can be found by binary search, while values keep the order in which they were added. A
 * change runs as load, modify and write under a file lock, whereas a plain load takes no lock.
 */
#include "registry.hpp"

#include "winemu.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace winemu {

namespace {

// The text lines start with '#', so parse skips them when the file is read back.
constexpr std::string_view kFileHeader =
    "# Emulated Windows registry. One [key] line per key, then one line per value:\n"
    "# name<TAB>type<TAB>data. %, TAB, CR and LF (and [ and # in names) are written as %XX.\n";

// Spelled exactly as they must appear in the file; parse refuses a line with another type.
constexpr std::array<std::string_view, 7> kValueTypes = {
    "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD", "REG_BINARY", "REG_NONE"};

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows lists subkeys ordered by their upper-case names.
bool listsBefore(std::string_view a, std::string_view b)
{
    // Compares as unsigned bytes, so non-ASCII UTF-8 bytes sort after ASCII whether or not char is
    // signed. Changing this order would break lookups, which rely on the subkeys being sorted by
    // it.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(upper(x)) < static_cast<unsigned char>(upper(y));
    });
}

// Escapes the characters that have a meaning in the file, plus those in extra. "50%" becomes
// "50%25" and a TAB becomes "%09"; '%' itself must be escaped so that percentDecode can restore
// the text.
std::string percentEncode(std::string_view text, std::string_view extra)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\r' || c == '\n' || extra.find(c) != std::string_view::npos) {
            // Without the cast a negative char would give a negative index into kHex.
            const auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 0xF];
        } else {
            result += c;
        }
    }
    return result;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reverses percentEncode and also accepts lower-case digits. An escape that is cut short or holds
// a non-hexadecimal character gives nullopt for the whole text.
std::optional<std::string> percentDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, "%4" does not.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        result += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return result;
}

// Returns at least one part, so callers may use front() unchecked. Empty parts are kept: "a\\b"
// split at '\' gives "a", "" and "b". The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto pos = text.find(separator);
        parts.push_back(text.substr(0, pos));
        if (pos == std::string_view::npos)
            return parts;
        text.remove_prefix(pos + 1);
    }
}

// The index serves kHiveNames, kHiveShortNames and m_hives alike, so the three must keep the same
// order.
std::optional<std::size_t> hiveIndex(std::string_view name)
{
    for (std::size_t i = 0; i < kHiveNames.size(); ++i) {
        if (equalsIgnoreCase(name, kHiveNames[i]) || equalsIgnoreCase(name, kHiveShortNames[i]))
            return i;
    }
    return std::nullopt;
}

// encodedPath is already escaped, so each level encodes only its own subkey's name.
void serializeKey(const RegistryKey& key, const std::string& encodedPath, bool isHive, std::string& out)
{
    // A key with subkeys but no values is implied by its subkeys' lines.
    if (!key.values().empty() || (!isHive && key.subkeys().empty())) {
        // A key with neither values nor subkeys still gets its line, or it would be gone after the
        // next load. An empty hive needs none, because the Registry constructor creates all hives.
        out += "\n[";
        out += encodedPath;
        out += "]\n";
        for (const RegistryValue& value : key.values()) {
            // A value line begins with the name, so a leading '[' or '#' would be read as a key
            // line or a comment. "#1" is written as "%231".
            out += percentEncode(value.name, "[#");
            out += '\t';
            out += value.type;
            out += '\t';
            out += percentEncode(value.data, "");
            out += '\n';
        }
    }
    for (const auto& subkey : key.subkeys())
        serializeKey(*subkey, encodedPath + '\\' + percentEncode(subkey->name(), ""), false, out);
}

// Holds an exclusive lock on the file for as long as the object lives, waiting in the constructor
// until other holders are done.
class FileLock {
public:
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock beyond this object's life.
    explicit FileLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        while (::flock(m_fd, LOCK_EX) != 0) {
            // A signal can interrupt the wait; that is no failure, so the lock is tried again.
            if (errno != EINTR) {
                // The message is built before close, which may change errno. The descriptor is
                // closed by hand because the destructor does not run when a constructor throws.
                const std::string message = "cannot lock " + path + ": " + std::strerror(errno);
                ::close(m_fd);
                throw std::runtime_error(message);
            }
        }
    }
    ~FileLock() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

} // namespace

// Gives the first subkey that does not sort before name: either the key itself or the place to
// insert it. Callers must still compare the names.
std::vector<std::unique_ptr<RegistryKey>>::const_iterator RegistryKey::lowerBound(std::string_view name) const
{
    return std::lower_bound(m_subkeys.begin(), m_subkeys.end(), name,
                            [](const auto& key, std::string_view wanted) { return listsBefore(key->name(), wanted); });
}

RegistryKey* RegistryKey::subkey(std::string_view name) const
{
    const auto found = lowerBound(name);
    return found != m_subkeys.end() && equalsIgnoreCase((*found)->name(), name) ? found->get() : nullptr;
}

RegistryKey& RegistryKey::subkeyOrCreate(std::string_view name)
{
    const auto position = lowerBound(name);
    if (position != m_subkeys.end() && equalsIgnoreCase((*position)->name(), name))
        return **position;
    // Inserting at the lower bound keeps the list sorted. An existing key keeps the spelling it
    // was first created with.
    return **m_subkeys.insert(position, std::make_unique<RegistryKey>(std::string(name)));
}

bool RegistryKey::removeSubkey(std::string_view name)
{
    const auto found = lowerBound(name);
    if (found == m_subkeys.end() || !equalsIgnoreCase((*found)->name(), name))
        return false;
    // Destroys the key with everything below it, so pointers into that subtree become invalid.
    m_subkeys.erase(found);
    return true;
}

// The pointer refers to the stored value; do not keep it across setValue or removeValue.
const RegistryValue* RegistryKey::value(std::string_view name) const
{
    for (const RegistryValue& value : m_values) {
        if (equalsIgnoreCase(value.name, name))
            return &value;
    }
    return nullptr;
}

// A value that already exists keeps its position and the spelling of its name; only type and data
// are replaced.
void RegistryKey::setValue(RegistryValue value)
{
    for (RegistryValue& existing : m_values) {
        if (equalsIgnoreCase(existing.name, value.name)) {
            existing.type = std::move(value.type);
            existing.data = std::move(value.data);
            return;
        }
    }
    m_values.push_back(std::move(value));
}

bool RegistryKey::removeValue(std::string_view name)
{
    const auto found = std::find_if(m_values.begin(), m_values.end(),
                                    [&](const RegistryValue& value) { return equalsIgnoreCase(value.name, name); });
    if (found == m_values.end())
        return false;
    m_values.erase(found);
    return true;
}

std::optional<KeyPath> parseKeyPath(std::string_view text)
{
    // One trailing backslash is tolerated. Any other empty part is refused below, and a bare hive
    // gives a path with no parts.
    if (!text.empty() && text.back() == '\\')
        text.remove_suffix(1);
    const auto parts = split(text, '\\');
    const auto hive = hiveIndex(parts.front());
    if (!hive)
        return std::nullopt;
    KeyPath path;
    path.hive = *hive;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty())
            return std::nullopt;
        path.parts.emplace_back(parts[i]);
    }
    return path;
}

// Every hive exists from the start, so find and create can use m_hives without a null check.
Registry::Registry()
{
    for (std::size_t i = 0; i < kHiveNames.size(); ++i)
        m_hives[i] = std::make_unique<RegistryKey>(std::string(kHiveNames[i]));
}

// Builds fullName from the stored names, so it shows the registry's spelling and not the caller's.
// The key pointer belongs to this registry and must not outlive it.
std::optional<Registry::Found> Registry::find(const KeyPath& path)
{
    Found found{m_hives[path.hive].get(), std::string(kHiveNames[path.hive])};
    for (const std::string& part : path.parts) {
        found.key = found.key->subkey(part);
        if (!found.key)
            return std::nullopt;
        found.fullName += '\\';
        found.fullName += found.key->name();
    }
    return found;
}

RegistryKey& Registry::create(const KeyPath& path)
{
    RegistryKey* key = m_hives[path.hive].get();
    for (const std::string& part : path.parts)
        key = &key->subkeyOrCreate(part);
    return *key;
}

bool Registry::remove(const KeyPath& path)
{
    // A hive has no parent to be removed from, and pop_back on an empty list would be undefined.
    if (path.parts.empty())
        return false;
    KeyPath parentPath = path;
    parentPath.parts.pop_back();
    const auto parent = find(parentPath);
    return parent && parent->key->removeSubkey(path.parts.back());
}

std::string Registry::serialize() const
{
    std::string out(kFileHeader);
    for (const auto& hive : m_hives)
        serializeKey(*hive, hive->name(), true, out);
    return out;
}

// current is the key named by the latest key line, and value lines go to it. The first bad line
// ends the parse with an exception that gives its number.
Registry Registry::parse(std::string_view text)
{
    Registry registry;
    RegistryKey* current = nullptr;
    std::size_t lineNumber = 0;
    for (std::string_view line : split(text, '\n')) {
        ++lineNumber;
        // Always throws; the code after each check relies on that, for example when it
        // dereferences hive.
        const auto fail = [&](std::string_view why) {
            throw std::runtime_error("line " + std::to_string(lineNumber) + ": " + std::string(why));
        };
        // Accepts files saved with Windows line ends. A CR that belongs to the data is written as
        // %0D, so none is lost here.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.size() < 2 || line.back() != ']')
                fail("a key line must end with ]");
            const auto parts = split(line.substr(1, line.size() - 2), '\\');
            const auto hive = hiveIndex(parts.front());
            // The file must use the full hive name in its exact spelling, although hiveIndex also
            // knows short names and ignores case.
            if (!hive || parts.front() != kHiveNames[*hive])
                fail("unknown hive");
            current = &registry.hive(*hive);
            for (std::size_t i = 1; i < parts.size(); ++i) {
                const auto name = percentDecode(parts[i]);
                if (!name || name->empty())
                    fail("bad key name");
                // Creates the parents that serializeKey left implied, and a key line that appears
                // twice continues the same key.
                current = &current->subkeyOrCreate(*name);
            }
            continue;
        }
        if (!current)
            fail("a value line comes before the first key line");
        const auto fields = split(line, '\t');
        // TABs inside names and data are escaped, so a valid line has exactly two. Empty data
        // still counts as a third, empty field.
        if (fields.size() != 3)
            fail("a value line needs name, type and data separated by TAB");
        if (std::find(kValueTypes.begin(), kValueTypes.end(), fields[1]) == kValueTypes.end())
            fail("unknown value type");
        auto name = percentDecode(fields[0]);
        auto data = percentDecode(fields[2]);
        if (!name || !data)
            fail("bad %XX escape");
        current->setValue({std::move(*name), std::string(fields[1]), std::move(*data)});
    }
    return registry;
}

std::string registryFilePath(const std::string& machineRoot)
{
    return machineRoot + "/registry.txt";
}

Registry loadRegistry(const std::string& machineRoot)
{
    const std::string path = registryFilePath(machineRoot);
    const auto text = readFile(path);
    if (!text) {
        // Relies on errno as readFile left it, so no other call may come in between. A missing
        // file means an empty registry; other read errors are reported, so an update cannot
        // overwrite a file it failed to read.
        if (errno == ENOENT)
            return Registry();
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    try {
        return Registry::parse(*text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

void updateRegistry(const std::string& machineRoot, const std::function<void(Registry&)>& change)
{
    // The folder must exist before the lock file can be created in it.
    makeDirectories(machineRoot);
    // Taken before the load and held until the write is done; otherwise two programs could load
    // the same state and the later write would drop the other's change.
    const FileLock lock(machineRoot + "/registry.lock");
    Registry registry = loadRegistry(machineRoot);
    // If change throws, the write is skipped and the lock is released as the stack unwinds.
    change(registry);
    writeFileAtomically(registryFilePath(machineRoot), registry.serialize(), 0644);
}

} // namespace winemu
