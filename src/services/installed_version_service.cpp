#include "services/installed_version_service.h"

#include "core/errors.h"
#include "models/version.h"


#include <algorithm>

namespace quendra {

namespace detail {

const QStringList &registryHives() {
    static const QStringList hives{QStringLiteral("HKLM"), QStringLiteral("HKCU")};
    return hives;
}

const QStringList &uninstallRoots() {
    static const QStringList roots{
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QStringLiteral("Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")};
    return roots;
}

QString guidKeyName(const QString &registryGuid) {
    if (registryGuid.startsWith(u'{'))
        return registryGuid;
    return u'{' + registryGuid + u'}';
}

// The white space reg puts between columns: ASCII only, so a NEL or no-break space inside a
// value's data never splits it.
bool isColumnSpace(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The columns of a line of reg's answer, which it separates by runs of two or more spaces.
QList<QStringView> regColumns(QStringView line) {
    QList<QStringView> columns;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        if (!isColumnSpace(line[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < line.size() && isColumnSpace(line[end]))
            ++end;
        if (end - i >= 2) {
            columns.append(line.sliced(start, i - start));
            start = end;
        }
        i = end;
    }
    columns.append(line.sliced(start));
    return columns;
}

// The value's data in one line of reg's answer; the line is read without copying, as a search
// may answer with many lines.
std::optional<QString> regValueInLine(QStringView line, const QString &name) {
    if (!line.contains(name))
        return std::nullopt;
    const QList<QStringView> columns = regColumns(line.trimmed());
    if (columns.size() < 3 || columns.first() != name)
        return std::nullopt;
    QString data;
    for (qsizetype i = 2; i < columns.size(); ++i) {
        if (i > 2)
            data += u' ';
        data += columns[i];
    }
    return data.trimmed();
}

std::optional<QString> parseRegValue(const QString &output, const QString &name) {
    for (const QStringView line : QStringView(output).tokenize(u'\n')) {
        if (std::optional<QString> value = regValueInLine(line, name))
            return value;
    }
    return std::nullopt;
}

std::optional<QString> uninstallKeyFromSearchOutput(const QString &output, const QString &displayName) {
    static const QString localMachine = QStringLiteral("HKEY_LOCAL_MACHINE\\");
    static const QString currentUser = QStringLiteral("HKEY_CURRENT_USER\\");
    static const QString displayNameValue = QStringLiteral("DisplayName");
    const QString needle = displayName.toLower();
    std::optional<QString> currentKey;
    for (const QStringView rawLine : QStringView(output).tokenize(u'\n')) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(localMachine)) {
            currentKey = QStringLiteral("HKLM\\") + line.mid(localMachine.size()).toString();
        } else if (line.startsWith(currentUser)) {
            currentKey = QStringLiteral("HKCU\\") + line.mid(currentUser.size()).toString();
        } else if (currentKey) {
            const std::optional<QString> value = regValueInLine(line, displayNameValue);
            if (value && value->toLower().contains(needle))
                return currentKey;
        }
    }
    return std::nullopt;
}

QString exeVersionCommand(const QString &path, const QString &property) {
    // PowerShell ends a single-quoted string at the apostrophe and at the typographic single
    // quotes U+2018 to U+201B alike, and reads any of them doubled as one.
    static const QString quotes = QStringLiteral("'\u2018\u2019\u201A\u201B");
    QString literal;
    literal.reserve(path.size() + 8);
    for (const QChar c : path) {
        literal += c;
        if (quotes.contains(c))
            literal += c;
    }
    return QStringLiteral("(Get-Item -LiteralPath '") + literal + QStringLiteral("').VersionInfo.") + property;
}

}  // namespace detail

namespace {

using MachinePtr = std::shared_ptr<Machine>;

// What one detection missed.
struct Evidence {
    int probesNotRun = 0;
    // The executable found could not have its version read: its "0.0.0" proves nothing.
    bool unreadVersion = false;
};

// What one detection runs its programs through: the machine, the report shared by the refresh,
// and what this detection missed.
struct Probe {
    MachinePtr machine;
    std::shared_ptr<DetectionReport> report;
    std::shared_ptr<Evidence> evidence = std::make_shared<Evidence>();
};

Probe probeOf(MachinePtr machine, std::shared_ptr<DetectionReport> report) {
    return Probe{std::move(machine), report ? std::move(report) : std::make_shared<DetectionReport>()};
}

// A program that cannot be started (missing, or blocked by a policy) or that is ended at the time
// limit finds nothing, like one that ends with an error, and is not started again for the same
// report; the report names it so the user can learn why.
QCoro::Task<ProcessOutput> runProbe(Probe probe, QString program, QStringList arguments) {
    DetectionReport &report = *probe.report;
    if (!report.couldNotRun(program)) {
        try {
            ProcessOutput output = co_await probe.machine->run(program, std::move(arguments));
            if (!output.timedOut)
                co_return output;
            report.programsTimedOut.append(program);
        } catch (const ProcessError &) {
            report.programsNotStarted.append(program);
        }
    }
    ++probe.evidence->probesNotRun;
    co_return ProcessOutput{-1, QString()};
}

const QString kReg = QStringLiteral("reg");
const QString kPowerShell = QStringLiteral("powershell");

QStringList searchRoots(const Machine &machine) {
    QStringList roots;
    const auto add = [&roots](const std::optional<QString> &folder) {
        if (folder && !folder->isEmpty() && !roots.contains(*folder))
            roots.append(*folder);
    };
    const std::optional<QString> localAppData = machine.environmentVariable(QStringLiteral("LOCALAPPDATA"));
    if (localAppData && !localAppData->isEmpty())
        add(*localAppData + QStringLiteral("\\Programs"));
    add(machine.environmentVariable(QStringLiteral("ProgramFiles")));
    add(machine.environmentVariable(QStringLiteral("ProgramFiles(x86)")));
    return roots;
}

// Arguments of "reg query KEY /v NAME". (Built outside the coroutines: g++ 12 cannot keep a
// braced list of QStrings in a coroutine frame.)
QStringList valueQuery(const QString &keyPath, const QString &valueName) {
    return {QStringLiteral("query"), keyPath, QStringLiteral("/v"), valueName};
}

QStringList searchQuery(const QString &root, const QString &text) {
    return {QStringLiteral("query"), root, QStringLiteral("/s"), QStringLiteral("/f"), text, QStringLiteral("/d")};
}

QStringList powerShellQuery(const QString &executablePath, const QString &property) {
    return {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), detail::exeVersionCommand(executablePath, property)};
}

QCoro::Task<InstalledAppInfo> readUninstallKey(Probe probe, QString keyPath) {
    const ProcessOutput versionQuery = co_await runProbe(probe, kReg, valueQuery(keyPath, QStringLiteral("DisplayVersion")));
    if (versionQuery.exitCode != 0)
        co_return InstalledAppInfo::empty();
    const std::optional<QString> version =
        detail::parseRegValue(versionQuery.standardOutput, QStringLiteral("DisplayVersion"));
    if (!version || version->isEmpty())
        co_return InstalledAppInfo::empty();

    const ProcessOutput locationQuery =
        co_await runProbe(probe, kReg, valueQuery(keyPath, QStringLiteral("InstallLocation")));
    std::optional<QString> location;
    if (locationQuery.exitCode == 0)
        location = detail::parseRegValue(locationQuery.standardOutput, QStringLiteral("InstallLocation"));
    co_return InstalledAppInfo{version, location};
}

QCoro::Task<InstalledAppInfo> detectGuid(Probe probe, QString registryGuid) {
    const QString keyName = detail::guidKeyName(registryGuid);
    for (const QString &hive : detail::registryHives()) {
        for (const QString &root : detail::uninstallRoots()) {
            InstalledAppInfo info = co_await readUninstallKey(probe, hive + u'\\' + root + u'\\' + keyName);
            if (info.isFound())
                co_return info;
        }
    }
    co_return InstalledAppInfo::empty();
}

QCoro::Task<InstalledAppInfo> detectByDisplayName(Probe probe, QString displayName) {
    for (const QString &hive : detail::registryHives()) {
        for (const QString &root : detail::uninstallRoots()) {
            const ProcessOutput search = co_await runProbe(probe, kReg, searchQuery(hive + u'\\' + root, displayName));
            if (search.exitCode != 0)
                continue;
            const std::optional<QString> key = detail::uninstallKeyFromSearchOutput(search.standardOutput, displayName);
            if (!key)
                continue;
            InstalledAppInfo info = co_await readUninstallKey(probe, *key);
            if (info.isFound())
                co_return info;
        }
    }
    co_return InstalledAppInfo::empty();
}

// Control characters have no place in a folder or file name the hub looks for; a hint holding
// one counts as not found before anything is run.
bool hasControlCharacter(const QString &text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

QCoro::Task<std::optional<QString>> readExeVersion(Probe probe, QString executablePath) {
    if (hasControlCharacter(executablePath))
        co_return std::nullopt;
    const ProcessOutput product =
        co_await runProbe(probe, kPowerShell, powerShellQuery(executablePath, QStringLiteral("ProductVersion")));
    if (product.exitCode != 0)
        co_return std::nullopt;
    const QString productVersion = product.standardOutput.trimmed();
    if (!productVersion.isEmpty() && productVersion != QLatin1String("0.0.0.0"))
        co_return productVersion;

    const ProcessOutput file =
        co_await runProbe(probe, kPowerShell, powerShellQuery(executablePath, QStringLiteral("FileVersion")));
    if (file.exitCode != 0)
        co_return std::nullopt;
    const QString fileVersion = file.standardOutput.trimmed();
    if (fileVersion.isEmpty())
        co_return std::nullopt;
    co_return fileVersion;
}

QCoro::Task<InstalledAppInfo> fromDirectory(Probe probe, QString folder, QString executable) {
    if (hasControlCharacter(folder) || hasControlCharacter(executable))
        co_return InstalledAppInfo::empty();
    if (!probe.machine->directoryExists(folder))
        co_return InstalledAppInfo::empty();
    const QString path = folder + u'\\' + executable;
    if (!probe.machine->fileExists(path))
        co_return InstalledAppInfo::empty();
    const int notRunBefore = probe.evidence->probesNotRun;
    const std::optional<QString> version = co_await readExeVersion(probe, path);
    if (!version && probe.evidence->probesNotRun > notRunBefore)
        probe.evidence->unreadVersion = true;
    // A present executable without a readable version still counts as installed.
    co_return InstalledAppInfo{version.value_or(QStringLiteral("0.0.0")), folder};
}

QCoro::Task<InstalledAppInfo> detectPaths(Probe probe, CatalogEntry entry) {
    const QStringList roots = searchRoots(*probe.machine);
    const QString executable = entry.executable().value_or(QString());
    for (const QString &folder : entry.searchFolders()) {
        for (const QString &root : roots) {
            InstalledAppInfo info = co_await fromDirectory(probe, root + u'\\' + folder, executable);
            if (info.isFound())
                co_return info;
        }
        if (const std::optional<QString> profile = probe.machine->environmentVariable(QStringLiteral("USERPROFILE"))) {
            InstalledAppInfo info =
                co_await fromDirectory(probe, *profile + QStringLiteral("\\Downloads\\") + folder, executable);
            if (info.isFound())
                co_return info;
        }
    }
    co_return InstalledAppInfo::empty();
}

QCoro::Task<InstalledAppInfo> detectEntry(Probe probe, CatalogEntry entry) {
    if (entry.registryGuid()) {
        InstalledAppInfo byGuid = co_await detectGuid(probe, *entry.registryGuid());
        if (byGuid.isFound())
            co_return byGuid;
        InstalledAppInfo byName = co_await detectByDisplayName(probe, entry.name());
        if (byName.isFound())
            co_return byName;
    }
    if (entry.supportsWindowsPathDetection()) {
        InstalledAppInfo byPath = co_await detectPaths(probe, entry);
        if (byPath.isFound())
            co_return byPath;
    }
    co_return InstalledAppInfo::empty();
}

}  // namespace

InstalledVersionService::InstalledVersionService(std::shared_ptr<Machine> machine) : m_machine(std::move(machine)) {}

QCoro::Task<InstalledAppInfo> InstalledVersionService::detect(CatalogEntry entry,
                                                               std::shared_ptr<DetectionReport> report) const {
    return detectEntry(probeOf(m_machine, std::move(report)), std::move(entry));
}

QCoro::Task<Detection> InstalledVersionService::detectWithEvidence(CatalogEntry entry,
                                                                   std::shared_ptr<DetectionReport> report) const {
    const Probe probe = probeOf(m_machine, std::move(report));
    // Awaited on a line of its own: g++ 12 mishandles a co_await inside a braced initialiser.
    InstalledAppInfo installed = co_await detectEntry(probe, std::move(entry));
    Detection detection;
    // Found by a probe that ran: evidence, whatever else could not run. Found nothing, or only an
    // executable whose version went unread, after a probe that could not run: none.
    detection.conclusive = installed.isFound() ? !probe.evidence->unreadVersion : probe.evidence->probesNotRun == 0;
    detection.installed = std::move(installed);
    co_return detection;
}

InstallState InstalledVersionService::compare(const InstalledAppInfo &installed, const AppRelease &latest) const {
    if (!installed.version || installed.version->isEmpty())
        return InstallState::notInstalled;
    try {
        const Version version = Version::parse(*installed.version);
        return version.isAtLeast(latest.semver()) ? InstallState::upToDate : InstallState::updateAvailable;
    } catch (...) {
        return InstallState::unknown;
    }
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::detectWindowsGuid(QString registryGuid) const {
    return detectGuid(probeOf(m_machine, nullptr), std::move(registryGuid));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::detectWindowsByDisplayName(QString displayName) const {
    return detectByDisplayName(probeOf(m_machine, nullptr), std::move(displayName));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::readWindowsUninstallKey(QString keyPath) const {
    return readUninstallKey(probeOf(m_machine, nullptr), std::move(keyPath));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::detectWindowsPaths(CatalogEntry entry) const {
    return detectPaths(probeOf(m_machine, nullptr), std::move(entry));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::installedFromDirectory(QString folder, QString executable) const {
    return fromDirectory(probeOf(m_machine, nullptr), std::move(folder), std::move(executable));
}

QCoro::Task<std::optional<QString>> InstalledVersionService::readWindowsExeVersion(QString executablePath) const {
    return readExeVersion(probeOf(m_machine, nullptr), std::move(executablePath));
}

QStringList InstalledVersionService::windowsSearchRoots() const { return searchRoots(*m_machine); }

}  // namespace quendra
