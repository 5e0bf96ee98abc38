#pragma once

#include "support/vendor_site.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quendra::test {

// The world the hub lives in on Linux, as the demo shows it: the vendor site stand-in serving
// the demo catalog, manifests and installers, and an emulated Windows machine with the "reg"
// and "powershell" stand-ins first on PATH, an older Brevanta and an up-to-date Solvary
// installed. Sets the machine's environment (LOCALAPPDATA, ProgramFiles, ...) in this process,
// so the hub's child processes inherit it.
class DemoWorld {
public:
    // The stand-in listens on `sitePort`, or on a free port when it is 0.
    explicit DemoWorld(quint16 sitePort = 0);
    ~DemoWorld();

    VendorSite &site() { return *m_site; }
    QString siteContentDir() const;
    QString machineDir() const;
    QString argumentLog() const;
    QString localAppData() const;
    QString programFiles() const;
    // Lines of the argument log (programs run in the emulated machine), then empties it.
    QStringList takeRuns() const;

    // Runs an installer made by the demo in the emulated machine, as the run script does.
    static int runInstaller(const QString &path);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<VendorSite> m_site;
    QByteArray m_oldPath;
};

}  // namespace quendra::test
