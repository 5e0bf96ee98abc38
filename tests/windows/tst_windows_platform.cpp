#include "core/build_config.h"
#include "core/errors.h"
#include "platform/machine.h"
#include "services/app_version_service.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "support/await_task.h"
#include "windows_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace quendra;
using namespace quendra::test;

// The hub's Windows code on Windows itself (under Wine when cross-built): version resources read
// through the version API and the powershell stand-in, process start and exit codes, argument
// lists, environment variables and backslash paths.
class WindowsPlatformTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void versionResourceOfTheRunningProgram();
    void versionResourcesThroughPowerShell_data();
    void versionResourcesThroughPowerShell();
    void installerExitCodes();
    void argumentsReachTheProgramAsGiven();
    void programsThatCannotStart_data();
    void programsThatCannotStart();
    void environmentAndBackslashPaths();
    void detectionInTheProgramFolders();

private:
    std::shared_ptr<Machine> m_machine = systemMachine();
};

void WindowsPlatformTest::versionResourceOfTheRunningProgram() {
    // The test program carries the hub's version resource.
    QCOMPARE(platform::productVersion(), QString::fromUtf8(build::productVersion));
    QCOMPARE(platform::productVersion(), QStringLiteral("0.1.0+1"));
}

void WindowsPlatformTest::versionResourcesThroughPowerShell_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");  // "<none>": no version could be read
    const QString hub = hubExecutable();
    const QString bare = demoAppProgram();
    QTest::newRow("the hub") << QStringLiteral("Quendra Core") << hub << QStringLiteral("0.1.0+1");
    QTest::newRow("apostrophe") << QStringLiteral("O'Neil's apps") << hub << QStringLiteral("0.1.0+1");
    QTest::newRow("typographic quotes") << QStringLiteral("O\u2019Neil \u2018x\u2019 \u201Ay\u201B") << hub
                                        << QStringLiteral("0.1.0+1");
    QTest::newRow("spaces and non-ASCII") << QStringLiteral("Apps  f\u00fcr  alle") << hub << QStringLiteral("0.1.0+1");
    QTest::newRow("no version resource") << QStringLiteral("Bare") << bare << QStringLiteral("<none>");
}

void WindowsPlatformTest::versionResourcesThroughPowerShell() {
    QFETCH(QString, folder);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    WindowsFolders windows;
    const QString target = windows.native(QStringLiteral("Program Files/") + folder);
    QVERIFY(QDir().mkpath(target));
    const QString exe = target + QStringLiteral("\\app.exe");
    QVERIFY(QFile::copy(source, exe));

    const InstalledVersionService service(m_machine);
    const std::optional<QString> version = awaitTask(service.readWindowsExeVersion(exe));
    QCOMPARE(version.value_or(QStringLiteral("<none>")), expected);
    // The stand-in got the path back intact, quotes and all.
    QVERIFY2(windows.log().contains(detail::exeVersionCommand(exe, QStringLiteral("ProductVersion"))),
             qPrintable(windows.log()));

    const InstalledAppInfo found = awaitTask(service.installedFromDirectory(target, QStringLiteral("app.exe")));
    QCOMPARE(found.version, std::optional<QString>(expected == QLatin1String("<none>") ? QStringLiteral("0.0.0") : expected));
    QCOMPARE(found.installLocation, std::optional<QString>(target));
}

void WindowsPlatformTest::installerExitCodes() {
    WindowsFolders windows;
    RegistryKeys keys;
    const QString key = freshKeyName(QStringLiteral("exit-codes"));
    keys.add(HKEY_CURRENT_USER, kUninstall + u'\\' + key);
    for (const int code : {3, 5, 8}) {
        const QString installer = writeDemoInstaller(windows.native(QStringLiteral("failing-%1.exe").arg(code)),
                                                     demoApp(QStringLiteral("Tessaly"), QStringLiteral("3.0.0"), key, false, false, code));
        QVERIFY(!installer.isEmpty());
        QCOMPARE(awaitTask(m_machine->execute(installer, detail::installerSwitches())), code);
    }
    QVERIFY(!QFileInfo::exists(windows.native(QStringLiteral("Users/ana/AppData/Local/Programs/Tessaly"))));

    const QString installer = writeDemoInstaller(windows.native(QStringLiteral("Tessaly-Setup.exe")),
                                                 demoApp(QStringLiteral("Tessaly"), QStringLiteral("3.0.0"), key, false));
    QCOMPARE(awaitTask(m_machine->execute(installer, detail::installerSwitches())), 0);
    QVERIFY(QFileInfo::exists(windows.native(QStringLiteral("Users/ana/AppData/Local/Programs/Tessaly/Tessaly.exe"))));
    // Not the five switches: Inno Setup's "failed to initialise".
    QCOMPARE(awaitTask(m_machine->execute(installer, {QStringLiteral("/SILENT")})), 1);
    // The hub's own service runs it the same way and fails on the code.
    InstallerService installerService(m_machine);
    const QString failing = windows.native(QStringLiteral("failing-3.exe"));
    try {
        awaitTask(installerService.install(failing));
        QFAIL("an installer ending with 3 must fail the install");
    } catch (const Error &error) {
        QCOMPARE(error.message(), QStringLiteral("Installer failed (exit code 3)."));
    }
}

void WindowsPlatformTest::argumentsReachTheProgramAsGiven() {
    WindowsFolders windows;
    const QString program = demoAppProgram();
    const QStringList arguments{QStringLiteral("plain"),
                                QStringLiteral("two words"),
                                QStringLiteral("\"quoted\""),
                                QStringLiteral("back\\slash\\"),
                                QStringLiteral("ends with space "),
                                QString(),
                                QStringLiteral("O'Neil & <co> | %PATH% ^"),
                                QStringLiteral("f\u00fcr \u2019alle\u2019")};
    QCOMPARE(awaitTask(m_machine->execute(QDir::toNativeSeparators(program), arguments)), 0);
    QCOMPARE(windows.log(), QStringLiteral("winemu-demo-app.exe\t") + arguments.join(u'\t') + u'\n');
}

void WindowsPlatformTest::programsThatCannotStart_data() {
    QTest::addColumn<QString>("file");  // relative to the temporary folder; created unless "missing"
    QTest::newRow("missing") << QStringLiteral("missing/setup.exe");
    QTest::newRow("a zip archive") << QStringLiteral("Brevanta-2.1.0.zip");
    QTest::newRow("a file that only looks like a program") << QStringLiteral("fake.exe");
}

void WindowsPlatformTest::programsThatCannotStart() {
    QFETCH(QString, file);
    WindowsFolders windows;
    const QString path = windows.native(file);
    if (!file.startsWith(QLatin1String("missing"))) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("PK\x03\x04 not a program");
    }
    try {
        awaitTask(m_machine->execute(path, detail::installerSwitches()));
        QFAIL("a program that cannot start is an error on Windows");
    } catch (const ProcessError &error) {
        QCOMPARE(error.program(), path);
    }
    // A command that is not on the search path, as detection runs them.
    try {
        awaitTask(m_machine->run(QStringLiteral("quendra-no-such-command"), {QStringLiteral("query")}));
        QFAIL("a command that cannot start is an error on Windows");
    } catch (const ProcessError &error) {
        QCOMPARE(error.program(), QStringLiteral("quendra-no-such-command"));
    }
}

void WindowsPlatformTest::environmentAndBackslashPaths() {
    WindowsFolders windows;
    const QString local = windows.native(QStringLiteral("Users/ana/AppData/Local"));
    const QString programs = windows.native(QStringLiteral("Program Files"));
    // Names match whatever their letter case.
    QCOMPARE(m_machine->environmentVariable(QStringLiteral("localappdata")), std::optional<QString>(local));
    QCOMPARE(m_machine->environmentVariable(QStringLiteral("PROGRAMFILES")), std::optional<QString>(programs));
    QCOMPARE(m_machine->environmentVariable(QStringLiteral("QUENDRA_NOT_SET_ANYWHERE")), std::nullopt);

    const QStringList candidates = detail::windowsInstallCandidates(*m_machine);
    QCOMPARE(candidates, (QStringList{local + QStringLiteral("\\Programs\\Quendra Core\\quendra_core_app.exe"),
                                      programs + QStringLiteral("\\Quendra Core\\quendra_core_app.exe")}));
    QVERIFY(!m_machine->fileExists(candidates[0]));

    // The hub's own installer stand-in puts the hub where the self-update looks first.
    RegistryKeys keys;
    const QString key = freshKeyName(QStringLiteral("hub"));
    keys.add(HKEY_CURRENT_USER, kUninstall + u'\\' + key);
    winemu::InstallerSettings hub = demoApp(QStringLiteral("Quendra Core"), QStringLiteral("9.9.0"), key, false);
    hub.exeName = "quendra_core_app.exe";
    const QString installer = writeDemoInstaller(windows.native(QStringLiteral("QuendraCore-Setup-9.9.0.exe")), hub);
    QCOMPARE(awaitTask(m_machine->execute(installer, detail::installerSwitches())), 0);
    QVERIFY(m_machine->fileExists(candidates[0]));
    QVERIFY(m_machine->directoryExists(local + QStringLiteral("\\Programs\\Quendra Core")));
    QVERIFY(m_machine->directoryExists(local + QStringLiteral("/Programs/Quendra Core/")));
    QVERIFY(!m_machine->fileExists(local + QStringLiteral("\\Programs\\Quendra Core")));
    QCOMPARE(awaitTask(InstalledVersionService(m_machine).readWindowsExeVersion(candidates[0])),
             std::optional<QString>(QStringLiteral("9.9.0")));
}

void WindowsPlatformTest::detectionInTheProgramFolders() {
    WindowsFolders windows;
    ScopedEnvironment sameFolder;
    // A 32-bit Windows names one program folder twice; it is searched once.
    sameFolder.set("ProgramFiles(x86)", windows.native(QStringLiteral("Program Files")));
    RegistryKeys keys;
    const QString key = freshKeyName(QStringLiteral("drennik"));
    keys.add(HKEY_CURRENT_USER, kUninstall + u'\\' + key);
    const QString installer = writeDemoInstaller(windows.native(QStringLiteral("Drennik-Setup-1.3.0.exe")),
                                                 demoApp(QStringLiteral("Drennik"), QStringLiteral("1.3.0"), key, false));
    QCOMPARE(awaitTask(m_machine->execute(installer, detail::installerSwitches())), 0);

    const InstalledVersionService service(m_machine);
    QCOMPARE(service.windowsSearchRoots(),
             (QStringList{windows.native(QStringLiteral("Users/ana/AppData/Local")) + QStringLiteral("\\Programs"),
                          windows.native(QStringLiteral("Program Files"))}));
    CatalogEntry::Fields fields;
    fields.id = QStringLiteral("drennik");
    fields.name = QStringLiteral("Drennik");
    fields.executable = QStringLiteral("Drennik.exe");
    fields.searchFolders = {QStringLiteral("Nowhere\\Drennik"), QStringLiteral("Drennik")};
    const InstalledAppInfo found = awaitTask(service.detect(CatalogEntry(fields)));
    QCOMPARE(found.version, std::optional<QString>(QStringLiteral("1.3.0")));
    QCOMPARE(found.installLocation,
             std::optional<QString>(windows.native(QStringLiteral("Users/ana/AppData/Local")) + QStringLiteral("\\Programs\\Drennik")));
}

QTEST_GUILESS_MAIN(WindowsPlatformTest)
#include "tst_windows_platform.moc"
