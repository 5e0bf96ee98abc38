// Output of "reg" -> a value's data and the uninstall key of a display-name search.
//
// Input: the display name searched for on the first line, then a listing, one line each. A line
// holding "|" is a value row NAME|TYPE|DATA, printed the way reg prints a value (indented, the
// columns apart by two or more spaces or tabs, with Windows' or Wine's line ends); any other line
// is printed as it stands (key lines, blank lines, the closing count, or anything at all).
//
// Checked two ways, neither of them by the reader's code:
// - the printed listing against what its rows say: the data of the first row of that name that
//   has any, with each gap of two or more spaces inside it made one space and its ends trimmed;
//   the key of the first DisplayName row whose data holds the name searched for;
// - the input itself, read as text, against the reading steps written out here: lines at "\n",
//   those holding the name, trimmed, cut into columns at every run of two or more white-space
//   characters; the first whose first column is the name gives its third column onward.
//
// Column gaps are runs of ASCII white space only: reg separates its columns with spaces, and a
// no-break space or NEL may stand inside a value's data. Trimming removes any white space.

#include "document_rules.h"
#include "fuzz_support.h"

#include "services/installed_version_service.h"

#include <QStringBuilder>

#include <array>
#include <variant>
#include <vector>

using namespace quendra;
using quendra::fuzz::check;
using quendra::fuzz::isWhiteSpace;
using quendra::fuzz::withoutSurroundingSpace;

namespace {

const QString kDisplayName = QStringLiteral("DisplayName");
const std::array<QString, 3> kValueNames{QStringLiteral("DisplayVersion"), QStringLiteral("InstallLocation"),
                                         kDisplayName};
const QString kLocalMachine = QStringLiteral("HKEY_LOCAL_MACHINE\\");
const QString kCurrentUser = QStringLiteral("HKEY_CURRENT_USER\\");

bool isGapSpace(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// --- The reading steps, on any text.

// The columns of a trimmed line: the stretches between runs of two or more gap characters (a
// single one stays inside its column).
std::vector<QStringView> columnsOf(QStringView line) {
    std::vector<QStringView> columns;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size();) {
        qsizetype run = 0;
        while (i + run < line.size() && isGapSpace(line[i + run]))
            ++run;
        if (run >= 2) {
            columns.push_back(line.mid(start, i - start));
            start = i + run;
        }
        i += std::max<qsizetype>(run, 1);
    }
    columns.push_back(line.mid(start));
    return columns;
}

std::optional<QString> valueOfLine(QStringView line, const QString &name) {
    if (!line.contains(name))
        return std::nullopt;
    const std::vector<QStringView> columns = columnsOf(withoutSurroundingSpace(line));
    if (columns.size() < 3 || columns.front() != name)
        return std::nullopt;
    QString data;
    for (std::size_t i = 2; i < columns.size(); ++i) {
        if (i > 2)
            data += u' ';
        data += columns[i];
    }
    return withoutSurroundingSpace(data).toString();
}

std::optional<QString> valueByTheSteps(const QList<QStringView> &lines, const QString &name) {
    for (const QStringView line : lines) {
        if (std::optional<QString> value = valueOfLine(line, name))
            return value;
    }
    return std::nullopt;
}

std::optional<QString> keyByTheSteps(const QList<QStringView> &lines, const QString &displayName) {
    const QString needle = displayName.toLower();
    std::optional<QString> key;
    for (const QStringView rawLine : lines) {
        const QStringView line = withoutSurroundingSpace(rawLine);
        if (line.isEmpty())
            continue;
        if (line.startsWith(kLocalMachine)) {
            key = QStringLiteral("HKLM\\") + line.mid(kLocalMachine.size()).toString();
        } else if (line.startsWith(kCurrentUser)) {
            key = QStringLiteral("HKCU\\") + line.mid(kCurrentUser.size()).toString();
        } else if (key) {
            const std::optional<QString> value = valueOfLine(line, kDisplayName);
            if (value && value->toLower().contains(needle))
                return key;
        }
    }
    return std::nullopt;
}

// --- The listing as rows.

// Views into the input, which outlives them.
struct Row {
    QStringView name, type, data;
};
struct KeyLine {
    QString key;  // "HKLM\..." or "HKCU\..."
    QStringView text;
};
struct OtherLine {
    QStringView text;
};
using Item = std::variant<Row, KeyLine, OtherLine>;

bool hasGap(QStringView text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (isGapSpace(text[i]) && isGapSpace(text[i + 1]))
            return true;
    }
    return false;
}

bool hasNonSpace(QStringView text, bool (*isSpace)(QChar)) {
    return std::any_of(text.begin(), text.end(), [isSpace](QChar c) { return !isSpace(c); });
}

// A row whose columns reg's layout keeps apart: a name that is one column and stays whole when
// the line is trimmed, and a type that is one column of its own.
bool printable(const Row &row) {
    if (row.name.isEmpty() || hasGap(row.name) || isWhiteSpace(row.name.front()) || isWhiteSpace(row.name.back()) ||
        row.name.startsWith(kLocalMachine) || row.name.startsWith(kCurrentUser))
        return false;
    return !hasGap(row.type) && hasNonSpace(row.type, isGapSpace);
}

// The listing's lines as rows, key lines and other lines. Other lines that name one of the values
// looked for are left out: their meaning is the reading steps', which the rows must not lean on.
std::vector<Item> listingOf(const QString &rest) {
    std::vector<Item> items;
    for (const QStringView line : QStringView(rest).tokenize(u'\n')) {
        const qsizetype bar = line.indexOf(u'|');
        if (bar >= 0) {
            const qsizetype secondBar = line.indexOf(u'|', bar + 1);
            const Row row{line.left(bar), secondBar < 0 ? line.mid(bar + 1) : line.mid(bar + 1, secondBar - bar - 1),
                          secondBar < 0 ? QStringView() : line.mid(secondBar + 1)};
            if (printable(row))
                items.emplace_back(row);
            continue;
        }
        const QStringView trimmed = withoutSurroundingSpace(line);
        if (trimmed.startsWith(kLocalMachine))
            items.emplace_back(KeyLine{QStringLiteral("HKLM\\") + trimmed.mid(kLocalMachine.size()).toString(), line});
        else if (trimmed.startsWith(kCurrentUser))
            items.emplace_back(KeyLine{QStringLiteral("HKCU\\") + trimmed.mid(kCurrentUser.size()).toString(), line});
        else if (std::none_of(kValueNames.begin(), kValueNames.end(), [&](const QString &name) { return line.contains(name); }))
            items.emplace_back(OtherLine{line});
    }
    return items;
}

// The listing as reg prints it; the indentation and gaps vary from row to row.
QString printed(const std::vector<Item> &items, qsizetype shift, const QString &lineEnd) {
    static const std::array<QString, 5> indents{QStringLiteral("    "), QString(), QStringLiteral("\t"),
                                                QStringLiteral("  "), QStringLiteral(" ")};
    static const std::array<QString, 6> gaps{QStringLiteral("    "), QStringLiteral("  "), QStringLiteral("\t\t"),
                                             QStringLiteral(" \t "), QStringLiteral("     "), QStringLiteral("\t ")};
    QString text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t turn = i + std::size_t(shift);
        if (const auto *row = std::get_if<Row>(&items[i]))
            text += indents[turn % indents.size()] % row->name % gaps[turn % gaps.size()] % row->type %
                    gaps[(turn / 2 + 1) % gaps.size()] % row->data;
        else if (const auto *key = std::get_if<KeyLine>(&items[i]))
            text += key->text;
        else
            text += std::get<OtherLine>(items[i]).text;
        text += lineEnd;
    }
    return text;
}

// A row's data as the value reads: gaps made single spaces, ends trimmed; nothing without data.
std::optional<QString> dataOf(const Row &row) {
    if (!hasNonSpace(row.data, isWhiteSpace))
        return std::nullopt;
    QString data;
    for (qsizetype i = 0; i < row.data.size();) {
        qsizetype run = 0;
        while (i + run < row.data.size() && isGapSpace(row.data[i + run]))
            ++run;
        if (run >= 2) {
            data += u' ';
            i += run;
        } else {
            data += row.data[i++];
        }
    }
    return withoutSurroundingSpace(data).toString();
}

std::optional<QString> valueOfRows(const std::vector<Item> &items, const QString &name) {
    for (const Item &item : items) {
        const auto *row = std::get_if<Row>(&item);
        if (!row || row->name != name)
            continue;
        if (const std::optional<QString> data = dataOf(*row))
            return data;
    }
    return std::nullopt;
}

std::optional<QString> keyOfRows(const std::vector<Item> &items, const QString &displayName) {
    std::optional<QString> key;
    for (const Item &item : items) {
        if (const auto *keyLine = std::get_if<KeyLine>(&item)) {
            key = keyLine->key;
        } else if (const auto *row = std::get_if<Row>(&item); row && key && row->name == kDisplayName) {
            const std::optional<QString> data = dataOf(*row);
            if (data && data->toLower().contains(displayName.toLower()))
                return key;
        }
    }
    return std::nullopt;
}

QString shown(const std::optional<QString> &value) { return value ? u'"' + *value + u'"' : QStringLiteral("nothing"); }

void checkReading(const QString &output, const QString &displayName, const char *how,
                  const std::vector<Item> *rows) {
    const QList<QStringView> lines = rows ? QList<QStringView>() : QStringView(output).split(u'\n');
    for (const QString &name : kValueNames) {
        const std::optional<QString> got = detail::parseRegValue(output, name);
        const std::optional<QString> want = rows ? valueOfRows(*rows, name) : valueByTheSteps(lines, name);
        check(got == want, how, name + QStringLiteral(": got ") + shown(got) + QStringLiteral(", want ") + shown(want));
    }
    const std::optional<QString> got = detail::uninstallKeyFromSearchOutput(output, displayName);
    const std::optional<QString> want = rows ? keyOfRows(*rows, displayName) : keyByTheSteps(lines, displayName);
    check(got == want, how, QStringLiteral("key: got ") + shown(got) + QStringLiteral(", want ") + shown(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString displayName = input.utf8Line();
    const QString rest = fuzz::systemText(input.rest());

    checkReading(rest, displayName, "the output reads by the steps", nullptr);

    // Windows ends lines with CR LF, Wine's reg with LF alone: the listing is printed either way.
    const std::vector<Item> items = listingOf(rest);
    const qsizetype shift = displayName.size() + rest.size();
    const QString lineEnd = shift % 2 ? QStringLiteral("\r\n") : QStringLiteral("\n");
    checkReading(printed(items, shift / 2, lineEnd), displayName, "the printed rows read as their columns", &items);
    return 0;
}
