// Output of "reg" (first line: the display name searched for, then the output) -> a value's data
// and the uninstall key of a display-name search. Besides what each result must look like, the
// same output with Windows line ends, or indented further, must read the same.

#include "fuzz_support.h"

#include "services/installed_version_service.h"

#include <QRegularExpression>

using namespace quendra;
using quendra::fuzz::check;

namespace {

const QStringList valueNames{QStringLiteral("DisplayVersion"), QStringLiteral("InstallLocation"),
                             QStringLiteral("DisplayName")};

QString windowsLineEnds(const QString &text) {
    QString copy = text;
    return copy.replace(u'\n', QStringLiteral("\r\n"));
}

QString indented(const QString &text) {
    QString copy = text;
    return QStringLiteral("    ") + copy.replace(u'\n', QStringLiteral("\n    "));
}

void checkValue(const QString &output, const QString &name) {
    const std::optional<QString> data = detail::parseRegValue(output, name);
    check(detail::parseRegValue(windowsLineEnds(output), name) == data, "Windows line ends read the same", output);
    check(detail::parseRegValue(indented(output), name) == data, "indentation reads the same", output);
    if (!data)
        return;
    check(!data->isEmpty(), "a value without data gives nothing", output);
    check(*data == data->trimmed(), "value data comes trimmed", *data);
    static const QRegularExpression gap(QStringLiteral("\\s{2}"));
    check(!data->contains(gap), "runs of white space in the data come back as single spaces", *data);

    // It came from a line that begins with the name and a column gap.
    static const QRegularExpression leadingGap(QStringLiteral("^\\s{2}"));
    bool fromValueLine = false;
    for (const QString &line : output.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(name) && leadingGap.match(QStringView(trimmed).mid(name.size())).hasMatch()) {
            fromValueLine = true;
            break;
        }
    }
    check(fromValueLine, "value data comes from a line of that value", output);
}

void checkSearch(const QString &output, const QString &displayName) {
    const std::optional<QString> key = detail::uninstallKeyFromSearchOutput(output, displayName);
    check(detail::uninstallKeyFromSearchOutput(windowsLineEnds(output), displayName) == key,
          "Windows line ends read the same", output);
    check(detail::uninstallKeyFromSearchOutput(indented(output), displayName) == key, "indentation reads the same",
          output);
    if (!key)
        return;
    const bool localMachine = key->startsWith(QLatin1String("HKLM\\"));
    check(localMachine || key->startsWith(QLatin1String("HKCU\\")), "a found key names HKLM or HKCU", *key);
    const QString hive = localMachine ? QStringLiteral("HKEY_LOCAL_MACHINE\\") : QStringLiteral("HKEY_CURRENT_USER\\");
    check(output.contains(hive + key->mid(5)), "a found key is a key line of the output", *key);
    check(output.toLower().contains(displayName.toLower()), "a found key's display name holds the name searched for");
    check(output.contains(QLatin1String("DisplayName")), "a key is found by its DisplayName value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString displayName = input.utf8Line();
    const QString output = fuzz::systemText(input.rest());
    for (const QString &name : valueNames)
        checkValue(output, name);
    checkSearch(output, displayName);
    return 0;
}
