#include "services/installed_version_service.h"
#include "support/vendor_site.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace quendra;

namespace {

// Marks an absent optional in a table cell, so that a QString column can tell absent from empty.
// It must not occur as a real name, path or version.
const QString kNone = QStringLiteral("<none>");
const QString kUninstall = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString kUninstall32 = QStringLiteral("Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The variables saved and restored around a test. One that EmulatedMachine sets but that is not
// listed here would stay changed for the tests after it.
const QByteArray kVariables[] = {"PATH", "QUENDRA_WINEMU_ROOT", "QUENDRA_WINEMU_LOG", "LOCALAPPDATA",
                                 "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE"};

std::optional<QString> optional(const QString &text) {
    return text == kNone ? std::nullopt : std::optional<QString>(text);
}

// Builds an entry from the fields detection is tested with. kNone leaves the GUID or executable
// absent, while an empty GUID stays a present one, and the two are probed differently.
CatalogEntry entry(const QString &guid, const QString &name, const QString &executable = kNone,
                   const QStringList &folders = {}) {
    CatalogEntry::Fields fields;
    fields.id = name.toLower();
    fields.name = name;
    fields.registryGuid = optional(guid);
    fields.executable = optional(executable);
    fields.searchFolders = folders;
    return CatalogEntry(std::move(fields));
}

// A Windows-like machine in a temporary folder: the registry and the program files the "reg"
// and "powershell" stand-ins answer from, and the environment pointing at its folders.
class EmulatedMachine {
public:
    // Saves the old values before it sets any, because the destructor needs the originals. The
    // user name becomes part of the profile path, which lets a test put quotes into it.
    explicit EmulatedMachine(const QString &userName = QStringLiteral("ana")) {
        for (const QByteArray &name : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(name.constData())
                               ? std::optional<QByteArray>(qgetenv(name.constData()))
                               : std::nullopt);
        const QString user = QStringLiteral("Users/") + userName;
        // Goes in front of the old PATH, so that these reg and powershell are found before any
        // others, while other programs stay reachable.
        qputenv("PATH", (test::winemuBinDir() + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
        qputenv("QUENDRA_WINEMU_ROOT", path(QStringLiteral("machine")).toLocal8Bit());
        qputenv("QUENDRA_WINEMU_LOG", path(QStringLiteral("calls.log")).toLocal8Bit());
        qputenv("LOCALAPPDATA", path(user + QStringLiteral("/AppData/Local")).toLocal8Bit());
        qputenv("ProgramFiles", path(QStringLiteral("Program Files")).toLocal8Bit());
        qputenv("ProgramFiles(x86)", path(QStringLiteral("Program Files (x86)")).toLocal8Bit());
        qputenv("USERPROFILE", path(user).toLocal8Bit());
        QDir().mkpath(path(QStringLiteral("machine")));
    }

    // Puts the variables back by their index in kVariables. One that was not set before is unset
    // again, since an empty value is not the same as none. The temporary folder goes after this
    // body, when the members are destroyed.
    ~EmulatedMachine() {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (m_saved[i])
                qputenv(kVariables[i].constData(), *m_saved[i]);
            else
                qunsetenv(kVariables[i].constData());
        }
    }

    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.path() + u'/' + relative; }

    void useRegistry(const QString &fixture) const {
        QFile::copy(QStringLiteral(QUENDRA_TEST_FIXTURES_DIR "/services/fixtures/") + fixture,
                    path(QStringLiteral("machine/registry.txt")));
    }

    // "RELATIVE/PATH.exe" is an executable without a version resource;
    // "RELATIVE/PATH.exe=PRODUCT|FILE" one with those version texts.
    void addExecutable(const QString &layout) const {
        const QString relative = layout.section(u'=', 0, 0);
        QByteArray content = "MZ emulated program\n";
        if (layout.contains(u'=')) {
            const QString versions = layout.section(u'=', 1);
            content += "WINEMU-VERSIONINFO\nProductVersion=" + versions.section(u'|', 0, 0).toUtf8() +
                       "\nFileVersion=" + versions.section(u'|', 1).toUtf8() + '\n';
        }
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The programs run so far, one line each: the program and its arguments, separated by TAB.
    QStringList calls() const {
        QFile file(path(QStringLiteral("calls.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // `text` with "<tmp>" standing for the machine's folder.
    QString expand(QString text) const { return text.replace(QStringLiteral("<tmp>"), root()); }

private:
    QTemporaryDir m_dir;
    QList<std::optional<QByteArray>> m_saved;
};

// The log line expected for reading one value of a key. This helper and the next two spell out the
// arguments in full, so a changed switch or order in the service shows up as a failed comparison.
QString valueQuery(const QString &key, const QString &value) {
    return QStringLiteral("reg\tquery\t") + key + QStringLiteral("\t/v\t") + value;
}

QString search(const QString &root, const QString &text) {
    return QStringLiteral("reg\tquery\t") + root + QStringLiteral("\t/s\t/f\t") + text + QStringLiteral("\t/d");
}

// The path goes between the quotes as given; a caller whose path holds quote characters has to
// double them first, as quotesInPathsStayInsideThePowerShellLiteral does.
QString versionQuery(const QString &exe, const QString &property) {
    return QStringLiteral("powershell\t-NoProfile\t-Command\t(Get-Item -LiteralPath '") + exe +
           QStringLiteral("').VersionInfo.") + property;
}

// The four lookups for a GUID key, in the order the service must make them: the machine's hive
// before the user's, and in both the normal root before the 32-bit one.
QStringList guidProbes(const QString &key) {
    return {valueQuery(QStringLiteral("HKLM\\") + kUninstall + u'\\' + key, QStringLiteral("DisplayVersion")),
            valueQuery(QStringLiteral("HKLM\\") + kUninstall32 + u'\\' + key, QStringLiteral("DisplayVersion")),
            valueQuery(QStringLiteral("HKCU\\") + kUninstall + u'\\' + key, QStringLiteral("DisplayVersion")),
            valueQuery(QStringLiteral("HKCU\\") + kUninstall32 + u'\\' + key, QStringLiteral("DisplayVersion"))};
}

}  // namespace

// Slots that need a machine make their own, so registry, program files and call log start fresh
// for a row and the environment is put back after it.
class InstalledVersionServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty version means that nothing is to be found. In a location, <tmp> stands for the
    // machine's folder, whose path is not known until the test runs. The part that comes from an
    // environment variable keeps its slashes, and what the service adds to it comes with
    // backslashes.
    void detect_data() {
        QTest::addColumn<QStringList>("executables");
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("location");

        const QStringList lumo{QStringLiteral("Lumo")};
        QTest::newRow("GUID key in HKLM")
            << QStringList() << "{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1" << "Brevanta" << kNone << QStringList()
            << "2.1.0" << "C:\\Program Files\\Brevanta\\";
        QTest::newRow("GUID without braces, HKCU 32-bit root, no location")
            << QStringList() << "ABC" << "Abacor" << kNone << QStringList() << "1.0.0+3" << kNone;
        QTest::newRow("display name found ignoring case, as part of the name")
            << QStringList() << "{F0000000}" << "drennik" << kNone << QStringList() << "3.2.0"
            << "C:\\Users\\ana\\AppData\\Local\\Programs\\Drennik\\";
        QTest::newRow("only DisplayName values lead to a key")
            << QStringList() << "{F0000000}" << "Quarro" << kNone << QStringList() << "5.0.1" << kNone;
        // The key is there but its version is empty, so the search goes on to the folders and
        // takes 4.0.0 from the executable.
        QTest::newRow("empty DisplayVersion counts as not installed; folders follow")
            << QStringList{QStringLiteral("Program Files/Emptor/Emptor.exe=4.0.0|4.0.0.0")}
            << "{E0000000-0000-0000-0000-000000000001}" << "Emptor" << "Emptor.exe"
            << QStringList{QStringLiteral("Emptor")} << "4.0.0" << "<tmp>/Program Files\\Emptor";
        // An earlier row finds this program by name because its entry has a GUID. Without one the
        // name search is left out, and with no executable hint either there is nothing else to
        // try.
        QTest::newRow("display-name search only for entries with a GUID")
            << QStringList() << kNone << "Drennik" << kNone << QStringList() << "" << kNone;
        // Both copies exist; the per-user root is tried first, so 1.1.0 wins although 1.2.0 is
        // newer.
        QTest::newRow("per-user programs before ProgramFiles")
            << QStringList{QStringLiteral("Users/ana/AppData/Local/Programs/Lumo/Lumo.exe=1.1.0|"),
                           QStringLiteral("Program Files/Lumo/Lumo.exe=1.2.0|")}
            << kNone << "Lumo" << "Lumo.exe" << lumo << "1.1.0" << "<tmp>/Users/ana/AppData/Local\\Programs\\Lumo";
        QTest::newRow("32-bit program folder")
            << QStringList{QStringLiteral("Program Files (x86)/Lumo/Lumo.exe=1.3.0|")} << kNone << "Lumo"
            << "Lumo.exe" << lumo << "1.3.0" << "<tmp>/Program Files (x86)\\Lumo";
        QTest::newRow("Downloads after every root")
            << QStringList{QStringLiteral("Users/ana/Downloads/Lumo/Lumo.exe=1.4.0|")} << kNone << "Lumo"
            << "Lumo.exe" << lumo << "1.4.0" << "<tmp>/Users/ana\\Downloads\\Lumo";
        // The folder hints form the outer loop: the first is tried under the roots and then in
        // Downloads before the second is tried at all, so 1.4.0 is found before 2.0.0.
        QTest::newRow("a folder's Downloads before the next folder")
            << QStringList{QStringLiteral("Users/ana/Downloads/Lumo/Lumo.exe=1.4.0|"),
                           QStringLiteral("Program Files/Lumo Labs/Lumo/Lumo.exe=2.0.0|")}
            << kNone << "Lumo" << "Lumo.exe" << QStringList{QStringLiteral("Lumo"), QStringLiteral("Lumo Labs\\Lumo")}
            << "1.4.0" << "<tmp>/Users/ana\\Downloads\\Lumo";
        QTest::newRow("nested second folder")
            << QStringList{QStringLiteral("Program Files/Lumo Labs/Lumo/Lumo.exe=2.0.0|")} << kNone << "Lumo"
            << "Lumo.exe" << QStringList{QStringLiteral("Lumo"), QStringLiteral("Lumo Labs\\Lumo")} << "2.0.0"
            << "<tmp>/Program Files\\Lumo Labs\\Lumo";
        QTest::newRow("folder without the executable")
            << QStringList{QStringLiteral("Program Files/Lumo/Other.exe=2.0.0|")} << kNone << "Lumo" << "Lumo.exe"
            << lumo << "" << kNone;
        // A program without version texts is still installed, so it is reported as 0.0.0 and not
        // as missing. Against a release 0.0.1, compare then offers an update.
        QTest::newRow("no version resource")
            << QStringList{QStringLiteral("Program Files/Lumo/Lumo.exe")} << kNone << "Lumo" << "Lumo.exe" << lumo
            << "0.0.0" << "<tmp>/Program Files\\Lumo";
        QTest::newRow("product 0.0.0.0 falls back to the file version")
            << QStringList{QStringLiteral("Program Files/Lumo/Lumo.exe=0.0.0.0|1.2.3.4")} << kNone << "Lumo"
            << "Lumo.exe" << lumo << "1.2.3.4" << "<tmp>/Program Files\\Lumo";
        QTest::newRow("empty product version falls back to the file version")
            << QStringList{QStringLiteral("Program Files/Lumo/Lumo.exe=|2.2.0")} << kNone << "Lumo" << "Lumo.exe"
            << lumo << "2.2.0" << "<tmp>/Program Files\\Lumo";
        QTest::newRow("product version as written")
            << QStringList{QStringLiteral("Program Files/Lumo/Lumo.exe=2.1.0+17|2.1.0.17")} << kNone << "Lumo"
            << "Lumo.exe" << lumo << "2.1.0+17" << "<tmp>/Program Files\\Lumo";
        QTest::newRow("nothing anywhere")
            << QStringList() << "{F0000000}" << "Nobody" << "Nobody.exe" << QStringList{QStringLiteral("Nobody")}
            << "" << kNone;
    }
    void detect() {
        QFETCH(QStringList, executables);
        QFETCH(QString, guid);
        QFETCH(QString, name);
        QFETCH(QString, executable);
        QFETCH(QStringList, folders);
        QFETCH(QString, version);
        QFETCH(QString, location);
        EmulatedMachine machine;
        machine.useRegistry(QStringLiteral("uninstall_entries.txt"));
        for (const QString &layout : executables)
            machine.addExecutable(layout);

        const InstalledVersionService service;
        const InstalledAppInfo info = QCoro::waitFor(service.detect(entry(guid, name, executable, folders)));

        // An absent version is folded into an empty one to match the column. For such rows the
        // comparison with empty() below makes sure that nothing else was set either.
        QCOMPARE(info.version.value_or(QString()), version);
        QCOMPARE(info.installLocation.value_or(kNone), machine.expand(location));
        if (version.isEmpty())
            QCOMPARE(info, InstalledAppInfo::empty());
    }

    void probesInOrder_data() {
        QTest::addColumn<QStringList>("executables");
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("calls");

        const QStringList searches{search(QStringLiteral("HKLM\\") + kUninstall, QStringLiteral("Nobody")),
                                   search(QStringLiteral("HKLM\\") + kUninstall32, QStringLiteral("Nobody")),
                                   search(QStringLiteral("HKCU\\") + kUninstall, QStringLiteral("Nobody")),
                                   search(QStringLiteral("HKCU\\") + kUninstall32, QStringLiteral("Nobody"))};
        // An empty GUID is present all the same and is looked up as {}. Four lookups and four
        // searches make eight calls; powershell is not among them, as no executable was laid out.
        QTest::newRow("empty GUID: both registry strategies, then no executable anywhere")
            << QStringList() << "" << "Nobody" << guidProbes(QStringLiteral("{}")) + searches;

        const QString drennikKey = QStringLiteral("HKCU\\") + kUninstall + QStringLiteral("\\Drennik");
        // Four failed lookups, three searches and two reads make nine calls. The third search
        // yields the key, so the fourth root is not searched any more.
        QTest::newRow("found by display name in the third root")
            << QStringList() << "{F0000000}" << "Drennik"
            << guidProbes(QStringLiteral("{F0000000}")) +
                   QStringList{search(QStringLiteral("HKLM\\") + kUninstall, QStringLiteral("Drennik")),
                               search(QStringLiteral("HKLM\\") + kUninstall32, QStringLiteral("Drennik")),
                               search(QStringLiteral("HKCU\\") + kUninstall, QStringLiteral("Drennik")),
                               valueQuery(drennikKey, QStringLiteral("DisplayVersion")),
                               valueQuery(drennikKey, QStringLiteral("InstallLocation"))};

        const QString brevantaKey = QStringLiteral("HKLM\\") + kUninstall + QStringLiteral("\\{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1");
        // The first lookup succeeds, so only the location is asked for after it and the other
        // three roots are left alone.
        QTest::newRow("found by GUID at once")
            << QStringList() << "{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1" << "Brevanta"
            << QStringList{valueQuery(brevantaKey, QStringLiteral("DisplayVersion")),
                           valueQuery(brevantaKey, QStringLiteral("InstallLocation"))};

        const QString exe = QStringLiteral("<tmp>/Program Files\\Nobody\\Nobody.exe");
        QTest::newRow("no GUID: product version, then file version")
            << QStringList{QStringLiteral("Program Files/Nobody/Nobody.exe=0.0.0.0|1.0.0.0")} << kNone << "Nobody"
            << QStringList{versionQuery(exe, QStringLiteral("ProductVersion")),
                           versionQuery(exe, QStringLiteral("FileVersion"))};
        QTest::newRow("no GUID: a product version ends the search")
            << QStringList{QStringLiteral("Program Files/Nobody/Nobody.exe=1.0.0|"),
                           QStringLiteral("Users/ana/Downloads/Nobody/Nobody.exe=2.0.0|")}
            << kNone << "Nobody" << QStringList{versionQuery(exe, QStringLiteral("ProductVersion"))};
    }
    void probesInOrder() {
        QFETCH(QStringList, executables);
        QFETCH(QString, guid);
        QFETCH(QString, name);
        QFETCH(QStringList, calls);
        EmulatedMachine machine;
        machine.useRegistry(QStringLiteral("uninstall_entries.txt"));
        for (const QString &layout : executables)
            machine.addExecutable(layout);

        const InstalledVersionService service;
        QCoro::waitFor(service.detect(entry(guid, name, QStringLiteral("Nobody.exe"), {QStringLiteral("Nobody")})));

        for (QString &call : calls)
            call = machine.expand(call);
        // Compares the whole log, so an extra, missing or misplaced call fails as surely as a
        // wrong one.
        QCOMPARE(machine.calls(), calls);
    }

    // PowerShell ends a single-quoted string at the apostrophe and at U+2018 to U+201B alike; the
    // stand-in reads the command by the same rules, so a quote that broke out of the literal
    // would make it refuse the command and the version would be lost.
    void quotesInPathsStayInsideThePowerShellLiteral_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("folder");
        QTest::newRow("apostrophe in the profile") << "O'Neil" << "Lumo";
        QTest::newRow("typographic apostrophe in the profile") << QStringLiteral("O\u2019Neil") << "Lumo";
        QTest::newRow("every quote kind") << QStringLiteral("\u2018a\u2019\u201Ab\u201B'") << "Lumo";
        // If U+2018 were passed on undoubled, it would end the literal, and Remove-Item would be
        // read as a statement of its own.
        QTest::newRow("a catalog folder made to break out")
            << "ana" << QStringLiteral("Dir\u2018; Remove-Item -Recurse ~; \u2018x");
    }

    void quotesInPathsStayInsideThePowerShellLiteral() {
        QFETCH(QString, user);
        QFETCH(QString, folder);
        // The user name goes into USERPROFILE, so its quotes reach the command through the
        // environment, while those of the folder reach it through the catalog entry.
        EmulatedMachine machine(user);
        machine.addExecutable(QStringLiteral("Users/%1/Downloads/%2/Lumo.exe=3.1.0|").arg(user, folder));

        const InstalledVersionService service;
        const InstalledAppInfo info = QCoro::waitFor(
            service.detect(entry(kNone, QStringLiteral("Lumo"), QStringLiteral("Lumo.exe"), {folder})));

        QCOMPARE(info.version.value_or(QString()), QStringLiteral("3.1.0"));
        const QString location = machine.path(QStringLiteral("Users/") + user) + QStringLiteral("\\Downloads\\") + folder;
        QCOMPARE(info.installLocation.value_or(QString()), location);
        // Inside a single-quoted PowerShell string a quote is written twice. It is doubled with
        // itself: O'Neil becomes O''Neil, and U+2019 becomes two of U+2019, not two apostrophes.
        QString doubled;
        for (const QChar c : location + QStringLiteral("\\Lumo.exe"))
            doubled += QStringLiteral("'\u2018\u2019\u201A\u201B").contains(c) ? QString(2, c) : QString(c);
        QCOMPARE(machine.calls(), QStringList{versionQuery(doubled, QStringLiteral("ProductVersion"))});
    }

    // A hint with a control character names no real program: nothing is run for it, even when
    // such a folder exists.
    void controlCharactersInHintsFindNothing_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("executable");
        QTest::newRow("line feed in the folder") << "Lu\nmo" << "Lumo.exe";
        QTest::newRow("carriage return in the folder") << "Lumo\r" << "Lumo.exe";
        QTest::newRow("tab in the executable") << "Lumo" << "Lu\tmo.exe";
        QTest::newRow("escape in the executable") << "Lumo" << "Lumo\x1b.exe";
    }

    void controlCharactersInHintsFindNothing() {
        QFETCH(QString, folder);
        QFETCH(QString, executable);
        EmulatedMachine machine;
        machine.addExecutable(QStringLiteral("Program Files/%1/%2=3.1.0|").arg(folder, executable));
        // The file is really there, so what follows shows that the hint is refused and not that
        // the program is missing.
        QVERIFY(QFileInfo::exists(machine.path(QStringLiteral("Program Files/%1/%2").arg(folder, executable))));

        const InstalledVersionService service;
        const InstalledAppInfo info =
            QCoro::waitFor(service.detect(entry(kNone, QStringLiteral("Lumo"), executable, {folder})));
        QVERIFY(!info.isFound());
        QVERIFY(machine.calls().isEmpty());
        // The same path is given straight to readWindowsExeVersion, which must refuse it by
        // itself, without detect in front of it.
        const QString path = machine.path(QStringLiteral("Program Files\\")) + folder + u'\\' + executable;
        QCOMPARE(QCoro::waitFor(service.readWindowsExeVersion(path)), std::nullopt);
        QVERIFY(machine.calls().isEmpty());
    }

    // A query that fails differs from one that answers with zeros: the first ends the attempt
    // after one call, the second leads on to the file version. The program is not laid out on this
    // machine, which makes the query fail.
    void failedProductVersionQuerySkipsFileVersion() {
        EmulatedMachine machine;
        const InstalledVersionService service;
        const QString missing = machine.path(QStringLiteral("Program Files")) + QStringLiteral("\\Lumo\\Lumo.exe");

        QCOMPARE(QCoro::waitFor(service.readWindowsExeVersion(missing)), std::nullopt);
        QCOMPARE(machine.calls(), QStringList{versionQuery(missing, QStringLiteral("ProductVersion"))});
    }

    // Uses the Brevanta entry that detect finds in the same registry, so only the missing commands
    // can explain an empty result. PATH is changed after the machine is built, since the
    // constructor sets it; the destructor puts back the original.
    void withoutTheWindowsCommandsNothingIsFound() {
        EmulatedMachine machine;
        machine.useRegistry(QStringLiteral("uninstall_entries.txt"));
        qputenv("PATH", machine.path(QStringLiteral("no-programs-here")).toLocal8Bit());

        const InstalledVersionService service;
        // Shared with the detection, which notes in it the programs that could not be started. No
        // Brevanta.exe is laid out, so powershell is not called for and only reg is named.
        const auto report = std::make_shared<DetectionReport>();
        const InstalledAppInfo info = QCoro::waitFor(service.detect(
            entry(QStringLiteral("{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1"), QStringLiteral("Brevanta"),
                  QStringLiteral("Brevanta.exe"), {QStringLiteral("Brevanta")}), report));

        QCOMPARE(info, InstalledAppInfo::empty());
        // Named once, however many probes it failed.
        QCOMPARE(report->programsNotStarted, QStringList{QStringLiteral("reg")});
    }

    void searchRoots_data() {
        QTest::addColumn<QString>("localAppData");  // <none>: unset
        QTest::addColumn<QString>("programFiles");
        QTest::addColumn<QString>("programFilesX86");
        QTest::addColumn<QStringList>("roots");
        QTest::newRow("64-bit Windows") << "C:\\Users\\ana\\AppData\\Local" << "C:\\Program Files"
                                        << "C:\\Program Files (x86)"
                                        << QStringList{"C:\\Users\\ana\\AppData\\Local\\Programs", "C:\\Program Files",
                                                       "C:\\Program Files (x86)"};
        // Windows gives a 32-bit process the same folder in both variables. It must be listed
        // once, or it would be searched twice.
        QTest::newRow("both program folders the same") << "C:\\L" << "C:\\Program Files (x86)"
                                                       << "C:\\Program Files (x86)"
                                                       << QStringList{"C:\\L\\Programs", "C:\\Program Files (x86)"};
        // Empty counts like unset. Without that rule an empty LOCALAPPDATA would yield the root
        // \Programs.
        QTest::newRow("empty and unset variables left out")
            << "" << kNone << "C:\\Program Files (x86)" << QStringList{"C:\\Program Files (x86)"};
        QTest::newRow("nothing set") << kNone << kNone << kNone << QStringList();
    }
    void searchRoots() {
        QFETCH(QString, localAppData);
        QFETCH(QString, programFiles);
        QFETCH(QString, programFilesX86);
        QFETCH(QStringList, roots);
        // Needed here for its destructor, which restores the three variables set below; the values
        // its constructor gave them are replaced.
        EmulatedMachine machine;
        const auto set = [](const char *name, const QString &value) {
            if (value == kNone)
                qunsetenv(name);
            else
                qputenv(name, value.toLocal8Bit());
        };
        set("LOCALAPPDATA", localAppData);
        set("ProgramFiles", programFiles);
        set("ProgramFiles(x86)", programFilesX86);

        QCOMPARE(InstalledVersionService().windowsSearchRoots(), roots);
    }

    // Braces are added unless the text begins with one. That is why ABC} gains a whole pair and
    // becomes {ABC}}, and why a suffix after the closing brace, as in {ABC}_is1, is left alone.
    void guidKeyName_data() {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("key");
        QTest::newRow("bare") << "ABC" << "{ABC}";
        QTest::newRow("braced") << "{ABC}" << "{ABC}";
        QTest::newRow("closing brace only") << "ABC}" << "{ABC}}";
        QTest::newRow("Inno suffix") << "{ABC}_is1" << "{ABC}_is1";
        QTest::newRow("empty") << "" << "{}";
    }
    void guidKeyName() {
        QFETCH(QString, guid);
        QFETCH(QString, key);
        QCOMPARE(detail::guidKeyName(guid), key);
    }

    // The reg command prints a key line at the left edge and under it indented lines of name, type
    // and data. Runs of spaces or tabs part the columns, while a single space belongs to the data.
    void parseRegValue_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");  // <none>: absent
        const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\X\\{A}_is1");
        QTest::newRow("value line") << "\n" + key + "\n    DisplayVersion    REG_SZ    2.1.0\n\n"
                                    << "DisplayVersion" << "2.1.0";
        QTest::newRow("CR LF line ends") << "\r\n" + key + "\r\n    DisplayVersion    REG_SZ    2.1.0\r\n\r\n"
                                         << "DisplayVersion" << "2.1.0";
        QTest::newRow("empty data") << "\r\n" + key + "\r\n    DisplayVersion    REG_SZ    \r\n\r\n"
                                    << "DisplayVersion" << kNone;
        // Runs of spaces inside the data shrink to one, and those at the end are dropped, so the
        // three spaces before App come back as one.
        QTest::newRow("data with runs of spaces")
            << "    InstallLocation    REG_SZ    C:\\Program Files\\My   App\\  \r\n"
            << "InstallLocation" << "C:\\Program Files\\My App\\";
        QTest::newRow("data with single spaces") << "    DisplayName    REG_SZ    Drennik (64-bit)"
                                                 << "DisplayName" << "Drennik (64-bit)";
        QTest::newRow("tab separated") << "\tDisplayVersion\t\tREG_SZ\t\t3.0.0" << "DisplayVersion" << "3.0.0";
        // U+0085 counts as white space in Unicode but not as a column gap here. It sticks to
        // REG_SZ, and no value is read from the line.
        QTest::newRow("a non-ASCII space is no column gap")
            << QStringLiteral("\tDisplayVersion\t\u0085REG_SZ\t\t3.0.0") << "DisplayVersion" << kNone;
        QTest::newRow("a no-break space inside the data")
            << QStringLiteral("    DisplayName    REG_SZ    Drennik\u00a0\u00a0Notes") << "DisplayName"
            << QStringLiteral("Drennik\u00a0\u00a0Notes");
        // The name must match as a whole; a test for its beginning alone would return 9.9.9.
        QTest::newRow("other value of a longer name")
            << "    DisplayVersionX    REG_SZ    9.9.9\n    DisplayVersion    REG_SZ    1.0.0\n"
            << "DisplayVersion" << "1.0.0";
        QTest::newRow("name in the key line only") << key + "\\DisplayVersion    x    y\n" << "DisplayVersion" << kNone;
        QTest::newRow("letter case matters") << "    displayversion    REG_SZ    1.0.0" << "DisplayVersion" << kNone;
        QTest::newRow("other type") << "    EstimatedSize    REG_DWORD    0x1a2b" << "EstimatedSize" << "0x1a2b";
        QTest::newRow("no output") << "" << "DisplayVersion" << kNone;
    }
    void parseRegValue() {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QCOMPARE(detail::parseRegValue(output, name), optional(value));
    }

    void uninstallKeyFromSearchOutput_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");  // <none>: absent
        // The reg command prints the hives with their long names. The result must use the short
        // forms, HKCU and HKLM, as the value queries do.
        const QString cu = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
        const QString lm = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
        const QString cuKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
        const QString lmKey = QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
        QTest::newRow("current user, CR LF")
            << "\r\n" + cu + "Drennik\r\n    DisplayName    REG_SZ    Drennik (64-bit)\r\n\r\n"
                   "End of search: 1 match(es) found.\r\n"
            << "drennik" << cuKey + "Drennik";
        QTest::newRow("local machine")
            << "\n" + lm + "{A}_is1\n    DisplayName    REG_SZ    Brevanta Studio (x64)\n\nEnd of search: 1 match(es) found.\n"
            << "Brevanta" << lmKey + "{A}_is1";
        // The search covers the data of all values, so Comments can match too. Taking the key
        // above that line would pick the wrong program.
        QTest::newRow("other values passed over")
            << "\r\n" + cu + "{0D6E}_is1\r\n    Comments    REG_SZ    Companion to Drennik\r\n\r\n" + cu +
                   "Drennik\r\n    DisplayName    REG_SZ    Drennik\r\n\r\nEnd of search: 2 match(es) found.\r\n"
            << "Drennik" << cuKey + "Drennik";
        // B comes first in the output and Drennik Tools holds the name, so it wins over the exact
        // match under A.
        QTest::newRow("first match in output order")
            << "\n" + cu + "B\n    DisplayName    REG_SZ    Drennik Tools\n\n" + cu +
                   "A\n    DisplayName    REG_SZ    Drennik\n"
            << "Drennik" << cuKey + "B";
        QTest::newRow("display name that does not hold the name")
            << "\n" + cu + "X\n    DisplayName    REG_SZ    Other\n" << "Drennik" << kNone;
        QTest::newRow("value line before any key line")
            << "    DisplayName    REG_SZ    Drennik\n" << "Drennik" << kNone;
        // A line of a hive other than these two is not taken as a key, so the value under it is
        // laid to the key before it, D.
        QTest::newRow("key line of another hive keeps the last key")
            << "\n" + cu + "D\nHKEY_USERS\\S-1\\X\n    DisplayName    REG_SZ    Drennik\n" << "Drennik" << cuKey + "D";
        QTest::newRow("nothing found") << "\r\nEnd of search: 0 match(es) found.\r\n" << "Drennik" << kNone;
    }
    void uninstallKeyFromSearchOutput() {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(detail::uninstallKeyFromSearchOutput(output, name), optional(key));
    }

    void compare_data() {
        QTest::addColumn<QString>("installed");  // <none>: absent
        QTest::addColumn<QString>("latest");
        QTest::addColumn<InstallState>("state");
        QTest::newRow("absent") << kNone << "1.0.0" << InstallState::notInstalled;
        QTest::newRow("empty") << "" << "1.0.0" << InstallState::notInstalled;
        // An installed version needs exactly three numbers, with or without a pre-release or build
        // part, to be ranked; other shapes give unknown. A release that cannot be read is treated
        // differently, as the last row shows.
        QTest::newRow("two numbers") << "1.2" << "1.0.0" << InstallState::unknown;
        QTest::newRow("four numbers") << "1.2.3.4" << "1.0.0" << InstallState::unknown;
        QTest::newRow("leading v") << "v1.2.3" << "1.0.0" << InstallState::unknown;
        QTest::newRow("surrounding space") << " 1.2.3" << "1.0.0" << InstallState::unknown;
        QTest::newRow("pre-release below release") << "1.2.3-beta" << "1.2.3" << InstallState::updateAvailable;
        QTest::newRow("numeric, not textual") << "1.10.0" << "1.9.9" << InstallState::upToDate;
        QTest::newRow("equal") << "2.0.0" << "2.0.0" << InstallState::upToDate;
        // Semantic versioning gives build metadata no rank. Here 1.2.0+5 counts as newer than
        // 1.2.0, so the new build is offered as an update.
        QTest::newRow("build metadata of the latest ranks higher") << "1.2.0" << "1.2.0+5" << InstallState::updateAvailable;
        QTest::newRow("build metadata installed") << "1.2.0+5" << "1.2.0" << InstallState::upToDate;
        QTest::newRow("no version resource against 0.0.1") << "0.0.0" << "0.0.1" << InstallState::updateAvailable;
        // The text latest is no version and counts as 0.0.0. That equals the installed one, so no
        // update is offered.
        QTest::newRow("unparsable release counts as 0.0.0") << "0.0.0" << "latest" << InstallState::upToDate;
    }
    void compare() {
        QFETCH(QString, installed);
        QFETCH(QString, latest);
        QFETCH(InstallState, state);
        const AppRelease release(latest, QStringLiteral("https://quendra.example/x.exe"), QStringLiteral("x.exe"),
                                 std::nullopt);
        const InstalledAppInfo info{optional(installed), std::nullopt};
        QCOMPARE(InstalledVersionService().compare(info, release), state);
    }
};

// Running programs and waiting for coroutines need an event loop but no display, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(InstalledVersionServiceTest)
#include "tst_installed_version_service.moc"
