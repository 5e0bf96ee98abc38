#include "platform/app_identity.h"
#include "platform/machine.h"
#include "services/installer_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

using namespace quendra;

namespace {

// The Inno Setup script, with its #define values put in where {#Name} uses them.
class InnoScript {
public:
    explicit InnoScript(const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        static const QRegularExpression define(QStringLiteral(R"(^\s*#define\s+(\w+)\s+"([^"]*)\"\s*$)"));
        QString section;
        for (const QString &raw : lines) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(u';'))
                continue;
            if (const auto match = define.match(line); match.hasMatch()) {
                m_defines.insert(match.captured(1), match.captured(2));
                continue;
            }
            if (line.startsWith(u'[') && line.endsWith(u']')) {
                section = line.mid(1, line.size() - 2);
                continue;
            }
            m_lines[section] << expand(line);
        }
    }

    bool loaded() const { return !m_lines.isEmpty(); }
    bool defines(const QString &name) const { return m_defines.contains(name); }

    // A "Name=value" directive of a section, nullopt when missing.
    std::optional<QString> directive(const QString &section, const QString &name) const {
        for (const QString &line : m_lines.value(section)) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(eq + 1).trimmed();
        }
        return std::nullopt;
    }

    // The parameters ("Name: value; Other: value") of each entry of a section.
    QList<QHash<QString, QString>> entries(const QString &section) const {
        QList<QHash<QString, QString>> result;
        static const QRegularExpression parameter(QStringLiteral(R"re((\w+):\s*("(?:[^"]|"")*"|[^;]*))re"));
        for (const QString &line : m_lines.value(section)) {
            QHash<QString, QString> entry;
            for (auto it = parameter.globalMatch(line); it.hasNext();) {
                const auto match = it.next();
                QString value = match.captured(2).trimmed();
                if (value.startsWith(u'"') && value.endsWith(u'"'))
                    value = value.mid(1, value.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
                entry.insert(match.captured(1), value);
            }
            result << entry;
        }
        return result;
    }

private:
    QString expand(QString line) const {
        for (auto it = m_defines.constBegin(); it != m_defines.constEnd(); ++it)
            line.replace(QStringLiteral("{#") + it.key() + u'}', it.value());
        return line;
    }

    QHash<QString, QString> m_defines;
    QHash<QString, QStringList> m_lines;
};

}  // namespace

// The installer script cannot be compiled here (Inno Setup is a 32-bit Windows program): it is
// held to the values the hub relies on instead. The self-update starts the hub from where this
// installer puts it, and the toasts need the shortcut it creates.
class InstallerScriptTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installsWhereTheSelfUpdateStartsTheHub();
    void appIdAndPerUserInstall();
    void shortcutCarriesTheAppUserModelId();
    void runningHubIsClosedAndStartedAgain();
    void installsTheStagedFolderWhole();
    void packsAsTheSizeEstimateAssumes();
    void versionIsTheBuildsOwn();

private:
    InnoScript m_script{QStringLiteral(QUENDRA_SOURCE_DIR "/packaging/windows/quendra-core.iss")};
};

void InstallerScriptTest::initTestCase() { QVERIFY(m_script.loaded()); }

void InstallerScriptTest::installsWhereTheSelfUpdateStartsTheHub() {
    const QString local = QStringLiteral("C:\\Users\\ana\\AppData\\Local");
    qputenv("LOCALAPPDATA", local.toUtf8());
    qputenv("ProgramFiles", "C:\\Program Files");
    const QStringList candidates = detail::windowsInstallCandidates(*systemMachine());
    QVERIFY(!candidates.isEmpty());
    // Compared with "/" for every separator: the hub joins with the system's own.
    const auto slashes = [](QString path) { return path.replace(u'\\', u'/'); };
    const QString perUser = slashes(candidates.first());

    const std::optional<QString> folder = m_script.directive(QStringLiteral("Setup"), QStringLiteral("DefaultDirName"));
    QVERIFY(folder);
    QVERIFY2(folder->startsWith(QLatin1String("{localappdata}\\")), qPrintable(*folder));
    QString installed = *folder;
    installed.replace(QStringLiteral("{localappdata}"), local);

    // The program the installer copies and points its shortcut and uninstall icon at.
    const auto icons = m_script.entries(QStringLiteral("Icons"));
    QCOMPARE(icons.size(), 1);
    const QString program = icons.first().value(QStringLiteral("Filename"));
    QVERIFY2(program.startsWith(QLatin1String("{app}\\")), qPrintable(program));
    const QString exe = program.mid(6);
    QCOMPARE(slashes(installed + u'\\' + exe), perUser);
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("UninstallDisplayIcon")), std::optional<QString>(program));
    QCOMPARE(exe, QStringLiteral("quendra_core_app.exe"));
}

void InstallerScriptTest::appIdAndPerUserInstall() {
    // "{{" is Inno Setup's way of writing one brace.
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("AppId")),
             std::optional<QString>(u'{' + QString::fromLatin1(identity::installerAppId)));
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("PrivilegesRequired")),
             std::optional<QString>(QStringLiteral("lowest")));
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("ArchitecturesInstallIn64BitMode")),
             std::optional<QString>(QStringLiteral("x64compatible")));
}

void InstallerScriptTest::shortcutCarriesTheAppUserModelId() {
    const auto icons = m_script.entries(QStringLiteral("Icons"));
    QCOMPARE(icons.size(), 1);
    QCOMPARE(icons.first().value(QStringLiteral("AppUserModelID")), QString::fromLatin1(identity::appUserModelId));
    // The notifier looks for "<Start menu programs>\Quendra Core.lnk".
    QCOMPARE(icons.first().value(QStringLiteral("Name")), QStringLiteral("{userprograms}\\Quendra Core"));
}

void InstallerScriptTest::runningHubIsClosedAndStartedAgain() {
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("CloseApplications")),
             std::optional<QString>(QStringLiteral("force")));
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("RestartApplications")),
             std::optional<QString>(QStringLiteral("yes")));
    // Started after an interactive install only; after a silent one the Restart Manager does it.
    const auto runs = m_script.entries(QStringLiteral("Run"));
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().value(QStringLiteral("Flags")).split(u' ').contains(QStringLiteral("skipifsilent")));
}

void InstallerScriptTest::installsTheStagedFolderWhole() {
    // scripts/windows/stage.sh makes the folder complete, plugin folders included; the installer
    // copies it as it is.
    const auto files = m_script.entries(QStringLiteral("Files"));
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().value(QStringLiteral("Source")), QStringLiteral("{#SourceDir}\\*"));
    QCOMPARE(files.first().value(QStringLiteral("DestDir")), QStringLiteral("{app}"));
    const QStringList flags = files.first().value(QStringLiteral("Flags")).split(u' ', Qt::SkipEmptyParts);
    QVERIFY2(flags.contains(QStringLiteral("recursesubdirs")) && flags.contains(QStringLiteral("createallsubdirs")),
             qPrintable(flags.join(u' ')));
    const std::optional<QString> icon = m_script.directive(QStringLiteral("Setup"), QStringLiteral("SetupIconFile"));
    QVERIFY(icon);
    QVERIFY2(QFileInfo::exists(QStringLiteral(QUENDRA_SOURCE_DIR "/packaging/windows/") + QString(*icon).replace(u'\\', u'/')),
             qPrintable(*icon));
}

void InstallerScriptTest::packsAsTheSizeEstimateAssumes() {
    // scripts/windows/test.sh estimates the installer's size with lzma2 at its default level
    // (max), solid.
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("Compression")), std::optional<QString>(QStringLiteral("lzma2")));
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("SolidCompression")), std::optional<QString>(QStringLiteral("yes")));
}

void InstallerScriptTest::versionIsTheBuildsOwn() {
    // Handed in with /DAppVersion from CMakeLists.txt, the one home of the product version.
    QVERIFY(!m_script.defines(QStringLiteral("AppVersion")));
    QCOMPARE(m_script.directive(QStringLiteral("Setup"), QStringLiteral("AppVersion")), std::optional<QString>(QStringLiteral("{#AppVersion}")));
}

QTEST_GUILESS_MAIN(InstallerScriptTest)
#include "tst_installer_script.moc"
