#include "services/installed_version_service.h"

#include "models/version.h"

#include <QRegularExpression>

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

std::optional<QString> parseRegValue(const QString &output, const QString &name) {
    static const QRegularExpression columnGap(QStringLiteral("\\s{2,}"));
    const QStringList lines = output.split(u'\n');
    for (const QString &line : lines) {
        if (!line.contains(name))
            continue;
        const QStringList columns = line.trimmed().split(columnGap);
        if (columns.size() >= 3 && columns.first() == name)
            return columns.mid(2).join(u' ').trimmed();
    }
    return std::nullopt;
}

std::optional<QString> uninstallKeyFromSearchOutput(const QString &output, const QString &displayName) {
    static const QString localMachine = QStringLiteral("HKEY_LOCAL_MACHINE\\");
    static const QString currentUser = QStringLiteral("HKEY_CURRENT_USER\\");
    static const QString displayNameValue = QStringLiteral("DisplayName");
    const QString needle = displayName.toLower();
    std::optional<QString> currentKey;
    const QStringList lines = output.split(u'\n');
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(localMachine)) {
            currentKey = QStringLiteral("HKLM\\") + line.mid(localMachine.size());
        } else if (line.startsWith(currentUser)) {
            currentKey = QStringLiteral("HKCU\\") + line.mid(currentUser.size());
        } else if (line.contains(displayNameValue) && currentKey) {
            const std::optional<QString> value = parseRegValue(line, displayNameValue);
            if (value && value->toLower().contains(needle))
                return currentKey;
        }
    }
    return std::nullopt;
}

QString exeVersionCommand(const QString &path, const QString &property) {
    QString literal = path;
    literal.replace(u'\'', QStringLiteral("''"));
    return QStringLiteral("(Get-Item -LiteralPath '") + literal + QStringLiteral("').VersionInfo.") + property;
}

}  // namespace detail

namespace {

using MachinePtr = std::shared_ptr<Machine>;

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

QCoro::Task<InstalledAppInfo> readUninstallKey(MachinePtr machine, QString keyPath) {
    const ProcessOutput versionQuery = co_await machine->run(kReg, valueQuery(keyPath, QStringLiteral("DisplayVersion")));
    if (versionQuery.exitCode != 0)
        co_return InstalledAppInfo::empty();
    const std::optional<QString> version =
        detail::parseRegValue(versionQuery.standardOutput, QStringLiteral("DisplayVersion"));
    if (!version || version->isEmpty())
        co_return InstalledAppInfo::empty();

    const ProcessOutput locationQuery =
        co_await machine->run(kReg, valueQuery(keyPath, QStringLiteral("InstallLocation")));
    std::optional<QString> location;
    if (locationQuery.exitCode == 0)
        location = detail::parseRegValue(locationQuery.standardOutput, QStringLiteral("InstallLocation"));
    co_return InstalledAppInfo{version, location};
}

QCoro::Task<InstalledAppInfo> detectGuid(MachinePtr machine, QString registryGuid) {
    const QString keyName = detail::guidKeyName(registryGuid);
    for (const QString &hive : detail::registryHives()) {
        for (const QString &root : detail::uninstallRoots()) {
            InstalledAppInfo info = co_await readUninstallKey(machine, hive + u'\\' + root + u'\\' + keyName);
            if (info.isFound())
                co_return info;
        }
    }
    co_return InstalledAppInfo::empty();
}

QCoro::Task<InstalledAppInfo> detectByDisplayName(MachinePtr machine, QString displayName) {
    for (const QString &hive : detail::registryHives()) {
        for (const QString &root : detail::uninstallRoots()) {
            const ProcessOutput search = co_await machine->run(kReg, searchQuery(hive + u'\\' + root, displayName));
            if (search.exitCode != 0)
                continue;
            const std::optional<QString> key = detail::uninstallKeyFromSearchOutput(search.standardOutput, displayName);
            if (!key)
                continue;
            InstalledAppInfo info = co_await readUninstallKey(machine, *key);
            if (info.isFound())
                co_return info;
        }
    }
    co_return InstalledAppInfo::empty();
}

QCoro::Task<std::optional<QString>> readExeVersion(MachinePtr machine, QString executablePath) {
    const ProcessOutput product =
        co_await machine->run(kPowerShell, powerShellQuery(executablePath, QStringLiteral("ProductVersion")));
    if (product.exitCode != 0)
        co_return std::nullopt;
    const QString productVersion = product.standardOutput.trimmed();
    if (!productVersion.isEmpty() && productVersion != QLatin1String("0.0.0.0"))
        co_return productVersion;

    const ProcessOutput file =
        co_await machine->run(kPowerShell, powerShellQuery(executablePath, QStringLiteral("FileVersion")));
    if (file.exitCode != 0)
        co_return std::nullopt;
    const QString fileVersion = file.standardOutput.trimmed();
    if (fileVersion.isEmpty())
        co_return std::nullopt;
    co_return fileVersion;
}

QCoro::Task<InstalledAppInfo> fromDirectory(MachinePtr machine, QString folder, QString executable) {
    if (!machine->directoryExists(folder))
        co_return InstalledAppInfo::empty();
    const QString path = folder + u'\\' + executable;
    if (!machine->fileExists(path))
        co_return InstalledAppInfo::empty();
    const std::optional<QString> version = co_await readExeVersion(machine, path);
    // A present executable without a readable version still counts as installed.
    co_return InstalledAppInfo{version.value_or(QStringLiteral("0.0.0")), folder};
}

QCoro::Task<InstalledAppInfo> detectPaths(MachinePtr machine, CatalogEntry entry) {
    const QStringList roots = searchRoots(*machine);
    const QString executable = entry.executable().value_or(QString());
    for (const QString &folder : entry.searchFolders()) {
        for (const QString &root : roots) {
            InstalledAppInfo info = co_await fromDirectory(machine, root + u'\\' + folder, executable);
            if (info.isFound())
                co_return info;
        }
        if (const std::optional<QString> profile = machine->environmentVariable(QStringLiteral("USERPROFILE"))) {
            InstalledAppInfo info =
                co_await fromDirectory(machine, *profile + QStringLiteral("\\Downloads\\") + folder, executable);
            if (info.isFound())
                co_return info;
        }
    }
    co_return InstalledAppInfo::empty();
}

QCoro::Task<InstalledAppInfo> detectEntry(MachinePtr machine, CatalogEntry entry) {
    if (entry.registryGuid()) {
        InstalledAppInfo byGuid = co_await detectGuid(machine, *entry.registryGuid());
        if (byGuid.isFound())
            co_return byGuid;
        InstalledAppInfo byName = co_await detectByDisplayName(machine, entry.name());
        if (byName.isFound())
            co_return byName;
    }
    if (entry.supportsWindowsPathDetection()) {
        InstalledAppInfo byPath = co_await detectPaths(machine, entry);
        if (byPath.isFound())
            co_return byPath;
    }
    co_return InstalledAppInfo::empty();
}

}  // namespace

InstalledVersionService::InstalledVersionService(std::shared_ptr<Machine> machine) : m_machine(std::move(machine)) {}

QCoro::Task<InstalledAppInfo> InstalledVersionService::detect(CatalogEntry entry) const {
    return detectEntry(m_machine, std::move(entry));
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
    return detectGuid(m_machine, std::move(registryGuid));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::detectWindowsByDisplayName(QString displayName) const {
    return detectByDisplayName(m_machine, std::move(displayName));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::readWindowsUninstallKey(QString keyPath) const {
    return readUninstallKey(m_machine, std::move(keyPath));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::detectWindowsPaths(CatalogEntry entry) const {
    return detectPaths(m_machine, std::move(entry));
}

QCoro::Task<InstalledAppInfo> InstalledVersionService::installedFromDirectory(QString folder, QString executable) const {
    return fromDirectory(m_machine, std::move(folder), std::move(executable));
}

QCoro::Task<std::optional<QString>> InstalledVersionService::readWindowsExeVersion(QString executablePath) const {
    return readExeVersion(m_machine, std::move(executablePath));
}

QStringList InstalledVersionService::windowsSearchRoots() const { return searchRoots(*m_machine); }

}  // namespace quendra
