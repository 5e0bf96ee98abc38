#include "support/demo_world.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace quendra::test {

namespace {

const QStringList kSilentSwitches{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/FORCECLOSEAPPLICATIONS",
                                  "/RESTARTAPPLICATIONS"};

void setEnv(const char *name, const QString &value) { qputenv(name, value.toUtf8()); }

}  // namespace

DemoWorld::DemoWorld(quint16 sitePort) : m_oldPath(qgetenv("PATH")) {
    const QString root = m_dir.path();
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("bash"), {QStringLiteral(QUENDRA_SOURCE_DIR "/scripts/make-demo-world.sh"), winemuBinDir(), root});
    if (!make.waitForFinished(120000) || make.exitCode() != 0)
        throw std::runtime_error(("make-demo-world.sh failed: " + make.readAll()).constData());

    const QString machine = machineDir();
    setEnv("QUENDRA_WINEMU_ROOT", machine);
    setEnv("QUENDRA_WINEMU_LOG", argumentLog());
    setEnv("LOCALAPPDATA", machine + QStringLiteral("/Users/demo/AppData/Local"));
    setEnv("ProgramFiles", machine + QStringLiteral("/Program Files"));
    setEnv("ProgramFiles(x86)", machine + QStringLiteral("/Program Files (x86)"));
    setEnv("USERPROFILE", machine + QStringLiteral("/Users/demo"));
    for (const char *dir : {"/Users/demo/AppData/Local/Programs", "/Program Files", "/Program Files (x86)", "/Users/demo/Downloads"})
        QDir().mkpath(machine + QString::fromLatin1(dir));
    qputenv("PATH", winemuBinDir().toUtf8() + ':' + m_oldPath);

    for (const QString &installer : QDir(root + QStringLiteral("/installers")).entryList({QStringLiteral("*.exe")}, QDir::Files)) {
        if (runInstaller(root + QStringLiteral("/installers/") + installer) != 0)
            throw std::runtime_error("a demo installer failed");
    }
    takeRuns();

    VendorSite::Options options;
    options.contentDir = siteContentDir();
    options.port = sitePort;
    m_site = std::make_unique<VendorSite>(options);
}

DemoWorld::~DemoWorld() {
    qputenv("PATH", m_oldPath);
    for (const char *name : {"QUENDRA_WINEMU_ROOT", "QUENDRA_WINEMU_LOG", "LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE"})
        qunsetenv(name);
}

QString DemoWorld::siteContentDir() const { return m_dir.path() + QStringLiteral("/site"); }
QString DemoWorld::machineDir() const { return m_dir.path() + QStringLiteral("/machine"); }
QString DemoWorld::argumentLog() const { return m_dir.path() + QStringLiteral("/runs.log"); }
QString DemoWorld::localAppData() const { return machineDir() + QStringLiteral("/Users/demo/AppData/Local"); }
QString DemoWorld::programFiles() const { return machineDir() + QStringLiteral("/Program Files"); }

QStringList DemoWorld::takeRuns() const {
    QFile log(argumentLog());
    if (!log.open(QIODevice::ReadWrite))
        return {};
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    log.resize(0);
    return lines;
}

int DemoWorld::runInstaller(const QString &path) {
    QProcess process;
    process.start(path, kSilentSwitches);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitCode();
}

}  // namespace quendra::test
