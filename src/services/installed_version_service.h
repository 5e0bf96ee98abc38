#pragma once

#include "models/app_release.h"
#include "models/catalog_entry.h"
#include "models/install_state.h"
#include "platform/machine.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quendra {

// Programs that detection could not run, each named once, in the order first met. The
// detections of one refresh share one report, so the refresh can say so once, and a program
// that could not run is not started again in that refresh: its probes count as not run.
struct DetectionReport {
    QStringList programsNotStarted;
    // Still running at the machine's time limit, and ended.
    QStringList programsTimedOut;

    bool couldNotRun(const QString &program) const {
        return programsNotStarted.contains(program) || programsTimedOut.contains(program);
    }
};

// What detection found, and whether that is evidence: a probe that could not run tells nothing,
// so finding nothing after one, or an executable whose version could not be read because of one,
// is no proof of what is installed.
struct Detection {
    InstalledAppInfo installed;
    bool conclusive = true;
};

// Finds out whether a catalog app is installed and in which version, from the uninstall entries
// in the registry ("reg") and the version resource of the app's executable ("powershell"), and
// judges that version against the latest release. Reads only; holds nothing between calls.
//
// Every coroutine keeps its own reference to the machine, so none of them depends on the
// service outliving it.
class InstalledVersionService {
public:
    explicit InstalledVersionService(std::shared_ptr<Machine> machine = systemMachine());

    // Tries the registry by GUID, then by display name (both only for entries with a registry
    // GUID), then the program folders; the empty result when nothing is found. Never fails: a
    // program that cannot be started, or that hangs until the machine's time limit ends it,
    // finds nothing and is named in `report`, and a path hint holding a control character
    // counts as not found without running anything.
    QCoro::Task<InstalledAppInfo> detect(CatalogEntry entry, std::shared_ptr<DetectionReport> report = nullptr) const;
    // The same, saying whether every probe the answer rests on could run.
    QCoro::Task<Detection> detectWithEvidence(CatalogEntry entry, std::shared_ptr<DetectionReport> report = nullptr) const;

    // The verdict for an installed version against the latest release. Never fails.
    InstallState compare(const InstalledAppInfo &installed, const AppRelease &latest) const;

    // The steps of detect, in the order it takes them.
    QCoro::Task<InstalledAppInfo> detectWindowsGuid(QString registryGuid) const;
    QCoro::Task<InstalledAppInfo> detectWindowsByDisplayName(QString displayName) const;
    QCoro::Task<InstalledAppInfo> readWindowsUninstallKey(QString keyPath) const;
    QCoro::Task<InstalledAppInfo> detectWindowsPaths(CatalogEntry entry) const;
    QCoro::Task<InstalledAppInfo> installedFromDirectory(QString folder, QString executable) const;
    QCoro::Task<std::optional<QString>> readWindowsExeVersion(QString executablePath) const;
    // The program folders searched, in order: per-user programs, ProgramFiles,
    // ProgramFiles(x86), each once.
    QStringList windowsSearchRoots() const;

private:
    std::shared_ptr<Machine> m_machine;
};

namespace detail {

// Registry hives and uninstall roots, in the order they are probed.
const QStringList &registryHives();
const QStringList &uninstallRoots();

// The uninstall key name of a registry GUID: wrapped in braces unless it begins with "{".
QString guidKeyName(const QString &registryGuid);

// The data of the value `name` in the console output of "reg query"; columns are separated
// by runs of two or more white-space characters. nullopt when there is no such value line or
// the value has no data.
std::optional<QString> parseRegValue(const QString &output, const QString &name);

// The key (written "HKLM\..." or "HKCU\...") of the first "DisplayName" value in the output of
// a "reg query /s /f ... /d" search whose data contains `displayName`, ignoring letter case.
std::optional<QString> uninstallKeyFromSearchOutput(const QString &output, const QString &displayName);

// The PowerShell command that prints a version property of the file at `path`.
QString exeVersionCommand(const QString &path, const QString &property);

}  // namespace detail

}  // namespace quendra
