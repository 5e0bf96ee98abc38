// The command line the hub hands "powershell", read the way PowerShell reads it. Standard C++
// only: the Linux stand-in and the Windows powershell.exe both use it.
#include "powershell_command.hpp"

namespace winemu {

namespace {

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Reads "(Get-Item -LiteralPath '<path>').VersionInfo.<Property>". PowerShell ignores letter case
// in names and allows white space between the tokens.
class CommandParser {
public:
    explicit CommandParser(std::string_view text) : m_text(text) {}

    std::optional<VersionQuery> parse()
    {
        VersionQuery query;
        skipSpaces();
        if (!take("("))
            return std::nullopt;
        skipSpaces();
        if (!take("Get-Item") || !skipSpaces() || !take("-LiteralPath") || !skipSpaces()
            || !quoted(query.path))
            return std::nullopt;
        skipSpaces();
        if (!take(")") || !take(".VersionInfo."))
            return std::nullopt;
        if (take("FileVersion"))
            query.fileVersion = true;
        else if (!take("ProductVersion"))
            return std::nullopt;
        skipSpaces();
        if (take(";"))
            skipSpaces();
        if (m_pos != m_text.size())
            return std::nullopt;
        return query;
    }

private:
    // True when at least one space was skipped.
    bool skipSpaces()
    {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
        return m_pos > start;
    }

    bool take(std::string_view word)
    {
        if (!equalsIgnoreCaseAscii(m_text.substr(m_pos, word.size()), word))
            return false;
        m_pos += word.size();
        return true;
    }

    // Length of the single-quote character at `pos`, 0 when there is none. PowerShell takes the
    // apostrophe and the typographic single quotes U+2018 to U+201B alike: any of them opens or
    // ends a single-quoted string (arguments arrive as UTF-8).
    std::size_t quoteAt(std::size_t pos) const
    {
        if (pos < m_text.size() && m_text[pos] == '\'')
            return 1;
        if (pos + 2 < m_text.size() && m_text[pos] == '\xE2' && m_text[pos + 1] == '\x80') {
            const auto last = static_cast<unsigned char>(m_text[pos + 2]);
            if (last >= 0x98 && last <= 0x9B)
                return 3;
        }
        return 0;
    }

    // A single-quoted string: two quote characters in a row inside it stand for the second one.
    bool quoted(std::string& out)
    {
        std::size_t quote = quoteAt(m_pos);
        if (quote == 0)
            return false;
        m_pos += quote;
        while (m_pos < m_text.size()) {
            quote = quoteAt(m_pos);
            if (quote == 0) {
                out += m_text[m_pos++];
                continue;
            }
            m_pos += quote;
            const std::size_t doubled = quoteAt(m_pos);
            if (doubled == 0)
                return true;
            out.append(m_text.substr(m_pos, doubled));
            m_pos += doubled;
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool isParameter(std::string_view arg, std::string_view name)
{
    return arg.size() > 1 && arg.front() == '-' && equalsIgnoreCaseAscii(arg.substr(1), name);
}

} // namespace

std::optional<VersionQuery> parseVersionQuery(std::string_view command)
{
    return CommandParser(command).parse();
}

std::optional<std::string> commandArgument(const std::vector<std::string>& arguments)
{
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view arg = arguments[i];
        if (isParameter(arg, "NoProfile") || isParameter(arg, "NonInteractive") || isParameter(arg, "NoLogo"))
            continue;
        if (!isParameter(arg, "Command") || i + 1 >= count)
            return std::nullopt;
        // Like PowerShell, the words after -Command form one command line.
        std::string command = arguments[++i];
        while (++i < count) {
            command += ' ';
            command += arguments[i];
        }
        return command;
    }
    return std::nullopt;
}

std::string pathNotFoundRecord(const std::string& command, const std::string& path)
{
    return "Get-Item : Cannot find path '" + path + "' because it does not exist.\r\n"
           "At line:1 char:2\r\n"
           "+ " + command + "\r\n"
           "    + CategoryInfo          : ObjectNotFound: (" + path + ":String) [Get-Item], ItemNotFoundException\r\n"
           "    + FullyQualifiedErrorId : PathNotFound,Microsoft.PowerShell.Commands.GetItemCommand\r\n"
           "\r\n";
}

std::string unsupportedCommandMessage(const std::optional<std::string>& command)
{
    return "powershell: only -Command \"(Get-Item -LiteralPath '<path>').VersionInfo.ProductVersion\""
           " (or .FileVersion) is emulated; got: " + command.value_or("(no -Command)") + "\r\n";
}

} // namespace winemu
