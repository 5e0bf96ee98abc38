#include "platform/machine.h"
#include "platform/program_output.h"
#include "services/installed_version_service.h"
#include "services/installer_service.h"
#include "support/await_task.h"
#include "windows_fixtures.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

using namespace quendra;
using namespace quendra::test;

namespace {

const QString kWindowsNotFound = QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n");
const QString kWineValueNotFound = QStringLiteral("\r\nreg: Unable to find the specified registry value\r\n");
const QString kWineKeyNotFound = QStringLiteral("reg: Unable to find the specified registry key\r\n");
const QString kWineNoSearch = QStringLiteral("reg: Invalid syntax. Type \"REG QUERY /?\" for help.\r\n");

struct Installed {
    QString key;         // the uninstall key's name, {...}_is1
    QString name;        // display name, unique to this run
    QString location;    // InstallLocation as written
    QString keyPath;     // HKLM\... or HKCU\...
    QString printedKey;  // the key line reg prints
};

}  // namespace

// Detection against the registry Windows (or Wine) really keeps: uninstall keys written by the
// Windows demo installer through the registry API, read back through the system's own reg.exe.
class WindowsDetectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void regAnswers_data();
    void regAnswers();
    void detectionOfWhatTheInstallersWrote_data();
    void detectionOfWhatTheInstallersWrote();
    void detectionInNonAsciiFolders_data();
    void detectionInNonAsciiFolders();

private:
    Installed install(const QString &what, bool machineScope, bool wow64, const QString &version);

    std::unique_ptr<WindowsFolders> m_windows;
    RegistryKeys m_keys;
    QHash<QString, Installed> m_installed;
    std::shared_ptr<Machine> m_machine = systemMachine();
};

Installed WindowsDetectionTest::install(const QString &what, bool machineScope, bool wow64, const QString &version) {
    Installed installed;
    installed.key = freshKeyName(what);
    installed.name = what + QStringLiteral(" ") + installed.key.mid(1, 8);
    const QString root = wow64 ? kUninstall32 : kUninstall;
    const QString hive = machineScope ? QStringLiteral("HKLM") : QStringLiteral("HKCU");
    installed.keyPath = hive + u'\\' + root + u'\\' + installed.key;
    installed.printedKey = (machineScope ? QStringLiteral("HKEY_LOCAL_MACHINE") : QStringLiteral("HKEY_CURRENT_USER")) +
                           u'\\' + root + u'\\' + installed.key;
    m_keys.add(machineScope ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, root + u'\\' + installed.key);
    winemu::InstallerSettings settings = demoApp(what, version, installed.key, machineScope, wow64);
    settings.displayName = installed.name.toStdString();
    const QString installer = writeDemoInstaller(m_windows->native(what + QStringLiteral("-Setup.exe")), settings);
    if (installer.isEmpty() || awaitTask(m_machine->execute(installer, detail::installerSwitches())) != 0)
        return {};
    // Where the installer put it: Windows hands a child the ProgramFiles this test set, Wine sets
    // ProgramFiles afresh for every process.
    installed.location = registryText(machineScope ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, root + u'\\' + installed.key,
                                      QStringLiteral("InstallLocation"));
    if (!installed.location.endsWith(u'\\' + what + u'\\') ||
        !QFileInfo::exists(installed.location + what + QStringLiteral(".exe")))
        return {};
    return installed;
}

void WindowsDetectionTest::initTestCase() {
    m_windows = std::make_unique<WindowsFolders>();
    m_installed.insert(QStringLiteral("Brevanta"), install(QStringLiteral("Brevanta"), true, false, QStringLiteral("2.1.0")));
    m_installed.insert(QStringLiteral("Solvary"), install(QStringLiteral("Solvary"), true, true, QStringLiteral("1.4.2")));
    m_installed.insert(QStringLiteral("Drennik"), install(QStringLiteral("Drennik"), false, false, QStringLiteral("1.3.0")));
    for (const Installed &installed : std::as_const(m_installed))
        QVERIFY2(!installed.key.isEmpty(), "a demo installer failed");
    // Values of other types and an empty one, beside what the installer wrote.
    HKEY key = nullptr;
    const QString brevanta = kUninstall + u'\\' + m_installed[QStringLiteral("Brevanta")].key;
    QCOMPARE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t *>(brevanta.utf16()), 0,
                           KEY_SET_VALUE | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    const wchar_t empty[] = L"";
    const DWORD size = 42;
    RegSetValueExW(key, L"Comments", 0, REG_SZ, reinterpret_cast<const BYTE *>(empty), sizeof empty);
    RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&size), sizeof size);
    RegCloseKey(key);
}

void WindowsDetectionTest::regAnswers_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    const Installed &brevanta = m_installed[QStringLiteral("Brevanta")];
    const Installed &drennik = m_installed[QStringLiteral("Drennik")];
    const bool wine = underWine();
    const auto value = [](const Installed &at, const QString &line) {
        return QStringLiteral("\r\n") + at.printedKey + QStringLiteral("\r\n    ") + line + QStringLiteral("\r\n\r\n");
    };

    // The transcripts of the reference, which Wine matches.
    QTest::newRow("value found") << QStringList{"query", brevanta.keyPath, "/v", "DisplayVersion"} << 0
                                 << value(brevanta, QStringLiteral("DisplayVersion    REG_SZ    2.1.0")) << QString();
    QTest::newRow("folder with trailing backslash")
        << QStringList{"query", brevanta.keyPath, "/v", "InstallLocation"} << 0
        << value(brevanta, QStringLiteral("InstallLocation    REG_SZ    ") + brevanta.location) << QString();
    QTest::newRow("per-user key, long hive name") << QStringList{"query", drennik.keyPath, "/v", "DisplayName"} << 0
                                                  << value(drennik, QStringLiteral("DisplayName    REG_SZ    ") + drennik.name)
                                                  << QString();
    QTest::newRow("empty data") << QStringList{"query", brevanta.keyPath, "/v", "Comments"} << 0
                                << value(brevanta, QStringLiteral("Comments    REG_SZ    ")) << QString();
    QTest::newRow("dword") << QStringList{"query", brevanta.keyPath, "/v", "EstimatedSize"} << 0
                           << value(brevanta, QStringLiteral("EstimatedSize    REG_DWORD    0x2a")) << QString();

    // Where Wine differs: its messages go to standard output, and it has no data search.
    QTest::newRow("value missing") << QStringList{"query", brevanta.keyPath, "/v", "DisplayIcon"} << 1
                                   << (wine ? kWineValueNotFound : QString()) << (wine ? QString() : kWindowsNotFound);
    QTest::newRow("key missing") << QStringList{"query", brevanta.keyPath + QStringLiteral("x"), "/v", "DisplayVersion"} << 1
                                 << (wine ? kWineKeyNotFound : QString()) << (wine ? QString() : kWindowsNotFound);
    const QString root = QStringLiteral("HKCU\\") + kUninstall;
    QTest::newRow("search with a match")
        << QStringList{"query", root, "/s", "/f", drennik.name.toLower(), "/d"} << (wine ? 1 : 0)
        << (wine ? kWineNoSearch
                 : QStringLiteral("\r\n") + drennik.printedKey + QStringLiteral("\r\n    DisplayName    REG_SZ    ") +
                       drennik.name + QStringLiteral("\r\n\r\nEnd of search: 1 match(es) found.\r\n"))
        << QString();
    QTest::newRow("search without a match")
        << QStringList{"query", root, "/s", "/f", drennik.key + QStringLiteral("-nothing"), "/d"} << 1
        << (wine ? kWineNoSearch : QStringLiteral("\r\nEnd of search: 0 match(es) found.\r\n")) << QString();
    QTest::newRow("search under a missing root")
        << QStringList{"query", root + QStringLiteral("\\Nowhere"), "/s", "/f", drennik.name, "/d"} << 1
        << (wine ? kWineNoSearch : QString()) << (wine ? QString() : kWindowsNotFound);
}

void WindowsDetectionTest::regAnswers() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QProcess reg;
    reg.start(QStringLiteral("reg"), arguments);
    QVERIFY(reg.waitForFinished(30000));
    QCOMPARE(platform::decodeProgramOutput(reg.readAllStandardOutput()), output);
    QCOMPARE(platform::decodeProgramOutput(reg.readAllStandardError()), errors);
    QCOMPARE(reg.exitCode(), exitCode);
}

void WindowsDetectionTest::detectionOfWhatTheInstallersWrote_data() {
    QTest::addColumn<QString>("guid");     // "<none>": the entry has no registry GUID
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("version");  // "<none>": nothing found
    QTest::addColumn<QString>("location");
    const Installed &brevanta = m_installed[QStringLiteral("Brevanta")];
    const Installed &solvary = m_installed[QStringLiteral("Solvary")];
    const Installed &drennik = m_installed[QStringLiteral("Drennik")];
    const QString none = QStringLiteral("<none>");
    QTest::newRow("all users, by GUID") << brevanta.key << QStringLiteral("Brevanta") << QStringList{}
                                        << QStringLiteral("2.1.0") << brevanta.location;
    QTest::newRow("32-bit under WOW6432Node, by GUID") << solvary.key << QStringLiteral("Solvary") << QStringList{}
                                                       << QStringLiteral("1.4.2") << solvary.location;
    QTest::newRow("per user, by GUID") << drennik.key << QStringLiteral("Drennik") << QStringList{}
                                       << QStringLiteral("1.3.0") << drennik.location;
    // Wine's reg.exe cannot search: there the display name finds nothing.
    QTest::newRow("by display name") << QStringLiteral("{not-installed}") << drennik.name.section(u' ', 1)
                                     << QStringList{} << (underWine() ? none : QStringLiteral("1.3.0"))
                                     << (underWine() ? none : drennik.location);
    QTest::newRow("GUID and name miss, the folder finds it")
        << QStringLiteral("{not-installed}") << QStringLiteral("Quendra Nothing") << QStringList{QStringLiteral("Drennik")}
        << QStringLiteral("1.3.0") << drennik.location.chopped(1);
    QTest::newRow("nothing installed") << none << QStringLiteral("Ostrel") << QStringList{QStringLiteral("Ostrel")} << none
                                       << none;
}

void WindowsDetectionTest::detectionOfWhatTheInstallersWrote() {
    QFETCH(QString, guid);
    QFETCH(QString, name);
    QFETCH(QStringList, folders);
    QFETCH(QString, version);
    QFETCH(QString, location);
    const QString none = QStringLiteral("<none>");
    CatalogEntry::Fields fields;
    fields.id = name.toLower();
    fields.name = name;
    if (guid != none)
        fields.registryGuid = guid;
    if (!folders.isEmpty()) {
        fields.executable = QStringLiteral("Drennik.exe");
        fields.searchFolders = folders;
    }
    const auto report = std::make_shared<DetectionReport>();
    const InstalledAppInfo found = awaitTask(InstalledVersionService(m_machine).detect(CatalogEntry(fields), report));
    QCOMPARE(found.version.value_or(none), version);
    QCOMPARE(found.installLocation.value_or(none), location);
    QCOMPARE(report->programsNotStarted, QStringList{});
}

namespace {

// Whether a console program can write the text to a pipe on this machine: characters the
// console's code page lacks come out as "?", on Windows as under Wine.
bool consoleCodePageWrites(const QString &text) {
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0)
        codePage = GetOEMCP();
    if (codePage == CP_UTF8)
        return true;
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t *>(text.utf16()), int(text.size()),
                        nullptr, 0, nullptr, &usedDefault);
    return !usedDefault;
}

}  // namespace

void WindowsDetectionTest::detectionInNonAsciiFolders_data() {
    QTest::addColumn<QString>("user");    // the profile folder's name
    QTest::addColumn<QString>("folder");  // the app's install folder, below the profile's Programs
    QTest::addColumn<QString>("program");
    // reg.exe and PowerShell write in the console's (OEM) code page, which differs from the ANSI
    // code page for these letters: 850 and 1252 in Western Europe, 866 and 1251 in Russia.
    QTest::newRow("Western European") << QStringLiteral("Zo\u00eb M\u00fcller") << QStringLiteral("Gr\u00fc\u00dfe & Co")
                                      << QStringLiteral("Gr\u00fc\u00dfe.exe");
    QTest::newRow("Cyrillic") << QStringLiteral("\u0417\u043e\u044f \u041c\u044e\u043b\u043b\u0435\u0440")
                              << QStringLiteral("\u0417\u0430\u043c\u0435\u0442\u043a\u0438")
                              << QStringLiteral("\u0417\u0430\u043c\u0435\u0442\u043a\u0438.exe");
    QTest::newRow("Japanese") << QStringLiteral("\u5c71\u7530 \u592a\u90ce") << QStringLiteral("\u30e1\u30e2\u5e33")
                              << QStringLiteral("\u30e1\u30e2.exe");
}

void WindowsDetectionTest::detectionInNonAsciiFolders() {
    QFETCH(QString, user);
    QFETCH(QString, folder);
    QFETCH(QString, program);
    WindowsFolders windows(user);
    const QString location =
        windows.native(QStringLiteral("Users/") + user + QStringLiteral("/AppData/Local/Programs/") + folder) + u'\\';
    // Where reg.exe cannot write a letter of the path it writes "?" or a look-alike; the folders
    // of the test, in the user's temporary folder, count too.
    if (!consoleCodePageWrites(location + program))
        QSKIP("The console code page of this Windows cannot write every letter of the folder.");
    RegistryKeys keys;
    const QString key = freshKeyName(QStringLiteral("non-ascii"));
    keys.add(HKEY_CURRENT_USER, kUninstall + u'\\' + key);
    winemu::InstallerSettings settings = demoApp(QStringLiteral("Drennik"), QStringLiteral("1.3.0"), key, false);
    settings.displayName = (QStringLiteral("Drennik ") + folder).toStdString();
    settings.installDir = folder.toStdString();
    settings.exeName = program.toStdString();
    const QString installer = writeDemoInstaller(windows.native(QStringLiteral("Drennik-Setup.exe")), settings);
    QVERIFY(!installer.isEmpty());
    QCOMPARE(awaitTask(m_machine->execute(installer, detail::installerSwitches())), 0);
    QCOMPARE(registryText(HKEY_CURRENT_USER, kUninstall + u'\\' + key, QStringLiteral("InstallLocation")), location);

    // By its key: the folder comes back through reg.exe's output.
    CatalogEntry::Fields byKey;
    byKey.id = QStringLiteral("drennik");
    byKey.name = QStringLiteral("Drennik");
    byKey.registryGuid = key;
    const InstalledAppInfo registered = awaitTask(InstalledVersionService(m_machine).detect(CatalogEntry(byKey)));
    QCOMPARE(registered.installLocation.value_or(QStringLiteral("<none>")), location);
    QCOMPARE(registered.version.value_or(QStringLiteral("<none>")), QStringLiteral("1.3.0"));

    // By its folder: the version comes back through PowerShell's query of the program in it.
    CatalogEntry::Fields byFolder;
    byFolder.id = QStringLiteral("drennik");
    byFolder.name = QStringLiteral("Drennik");
    byFolder.executable = program;
    byFolder.searchFolders = {folder};
    const InstalledAppInfo found = awaitTask(InstalledVersionService(m_machine).detect(CatalogEntry(byFolder)));
    QCOMPARE(found.installLocation.value_or(QStringLiteral("<none>")), location.chopped(1));
    QCOMPARE(found.version.value_or(QStringLiteral("<none>")), QStringLiteral("1.3.0"));
    QVERIFY2(windows.log().contains(detail::exeVersionCommand(location + program, QStringLiteral("ProductVersion"))),
             qPrintable(windows.log()));

    // PowerShell names a path it cannot find in its error record, in the same code page.
    const QString missing = location + QStringLiteral("missing ") + program;
    QProcess powershell;
    powershell.start(QStringLiteral("powershell"), {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                                     detail::exeVersionCommand(missing, QStringLiteral("ProductVersion"))});
    QVERIFY(powershell.waitForFinished(30000));
    QCOMPARE(powershell.exitCode(), 1);
    const QString record = platform::decodeProgramOutput(powershell.readAllStandardError());
    QVERIFY2(record.startsWith(QStringLiteral("Get-Item : Cannot find path '") + missing + QStringLiteral("' because")),
             qPrintable(record));
}

QTEST_GUILESS_MAIN(WindowsDetectionTest)
#include "tst_windows_detection.moc"
