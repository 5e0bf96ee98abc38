#include "core/errors.h"
#include "platform/installer_file.h"
#include "platform/machine.h"
#include "services/installer_service.h"
#include "support/await_task.h"
#include "support/scripted_http_server.h"
#include "windows_fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <windows.h>

using namespace quendra;
using namespace quendra::test;
using namespace std::chrono_literals;

namespace {

std::wstring wide(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

// What another program can do to a file while the hub holds it: Windows' answer to each, as
// ERROR_SUCCESS or the error it gives.
struct OthersTry {
    DWORD write = ERROR_SUCCESS;
    DWORD read = ERROR_SUCCESS;
    DWORD remove = ERROR_SUCCESS;
    DWORD rename = ERROR_SUCCESS;
};

DWORD openWith(const QString &path, DWORD access, DWORD sharing) {
    const HANDLE handle = CreateFileW(wide(path).c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(handle);
    return ERROR_SUCCESS;
}

OthersTry othersTry(const QString &path) {
    OthersTry result;
    result.write = openWith(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    result.read = openWith(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    const QString moved = path + QStringLiteral(".moved");
    result.rename = MoveFileExW(wide(path).c_str(), wide(moved).c_str(), MOVEFILE_REPLACE_EXISTING) ? ERROR_SUCCESS : GetLastError();
    if (result.rename == ERROR_SUCCESS)
        MoveFileExW(wide(moved).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
    // Deleting last: where it passes, the file is gone.
    result.remove = DeleteFileW(wide(path).c_str()) ? ERROR_SUCCESS : GetLastError();
    return result;
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The real machine; while a program is being started, it records what another program could do
// to the file.
class WatchingMachine final : public Machine {
public:
    QCoro::Task<ProcessOutput> run(QString program, QStringList arguments) override {
        return m_real->run(std::move(program), std::move(arguments));
    }
    QCoro::Task<int> execute(QString path, QStringList arguments) override {
        whileStarting = othersTry(path);
        return m_real->execute(std::move(path), std::move(arguments));
    }
    bool startDetached(const QString &path) override { return m_real->startDetached(path); }
    void exitProcess(int) override {}
    std::optional<QString> environmentVariable(const QString &name) const override { return m_real->environmentVariable(name); }
    bool directoryExists(const QString &path) const override { return m_real->directoryExists(path); }
    bool fileExists(const QString &path) const override { return m_real->fileExists(path); }

    std::optional<OthersTry> whileStarting;

private:
    std::shared_ptr<Machine> m_real = systemMachine();
};

}  // namespace

// The installer's files on Windows itself (under Wine when cross-built): from the first byte a
// download writes until its installer has started, no other program can write, rename or delete
// the file, while reading it stays possible.
class WindowsInstallerFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void aDownloadBeingWrittenIsTheHubsAlone() {
        const QString path = m_dir.filePath(QStringLiteral("partial.part"));
        platform::PartialFile file = platform::PartialFile::open(path);
        QVERIFY2(file.isOpen(), qPrintable(file.errorString()));
        QVERIFY(file.append("MZ first bytes"));
        const OthersTry meanwhile = othersTry(path);
        QCOMPARE(meanwhile.write, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(meanwhile.rename, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(meanwhile.remove, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(meanwhile.read, DWORD(ERROR_SUCCESS));

        // Renamed through its own handle, over an older file of that name, and still held.
        const QString target = m_dir.filePath(QStringLiteral("Setup.exe"));
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        QVERIFY2(file.rename(target), qPrintable(file.errorString()));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(othersTry(target).write, DWORD(ERROR_SHARING_VIOLATION));
        file.close();
        QCOMPARE(readAll(target), QByteArray("MZ first bytes"));
        QCOMPARE(othersTry(target).remove, DWORD(ERROR_SUCCESS));
    }

    void anInstallerHeldForItsStartCanStillRun() {
        const QString path = m_dir.filePath(QStringLiteral("held-app.exe"));
        QVERIFY(QFile::copy(demoAppProgram(), path));
        platform::HeldFile held = platform::HeldFile::open(path);
        QVERIFY2(held.isOpen(), qPrintable(held.errorString()));
        QCOMPARE(held.sha256(), sha256Hex(readAll(path)));
        const OthersTry meanwhile = othersTry(path);
        QCOMPARE(meanwhile.write, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(meanwhile.rename, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(meanwhile.remove, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(meanwhile.read, DWORD(ERROR_SUCCESS));
        // The program starts from the held file.
        const WindowsFolders folders;
        QCOMPARE(awaitTask(systemMachine()->execute(path, {})), 0);
        QVERIFY(folders.log().contains(QStringLiteral("held-app.exe")));
    }

    // Why the held file is opened for reading only: Windows starts no program from a file that
    // some handle holds open for writing (and Wine does as Windows does).
    void noProgramStartsFromAFileOpenForWriting() {
        const QString path = m_dir.filePath(QStringLiteral("written-app.exe"));
        QVERIFY(QFile::copy(demoAppProgram(), path));
        platform::PartialFile writing = platform::PartialFile::open(path);
        QVERIFY(writing.isOpen());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring command = L"\"" + wide(path) + L"\"";
        const bool started = CreateProcessW(wide(path).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                            &startup, &process);
        const DWORD error = started ? ERROR_SUCCESS : GetLastError();
        if (started) {
            WaitForSingleObject(process.hProcess, 10000);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        QCOMPARE(error, DWORD(ERROR_SHARING_VIOLATION));
    }

    // A real download: from its first byte to the start of its installer, the file cannot be
    // written, renamed or deleted by anyone else; the installer runs, and afterwards the file is
    // free again.
    void aDownloadedInstallerIsHeldUntilItHasStarted() {
        const WindowsFolders folders;
        RegistryKeys keys;
        const QString key = freshKeyName(QStringLiteral("held"));
        keys.add(HKEY_CURRENT_USER, kUninstall + u'\\' + key);
        const QString made = writeDemoInstaller(m_dir.filePath(QStringLiteral("Demo-Setup.exe")),
                                                demoApp(QStringLiteral("Heldapp"), QStringLiteral("1.0.0"), key, false));
        QVERIFY(!made.isEmpty());
        const QByteArray installer = readAll(made);
        const QString downloads = m_dir.filePath(QStringLiteral("downloads"));
        std::optional<OthersTry> whileWriting;
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request, QTcpSocket *socket) {
            ScriptedHttpServer::writeHead(socket, 200, {"Content-Length: " + QByteArray::number(installer.size())});
            if (request.method == "GET") {
                // The first half, then a look at the unfinished download from outside, then the rest.
                socket->write(installer.left(installer.size() / 2));
                socket->flush();
                QTimer::singleShot(300, socket, [&, socket] {
                    const QStringList parts = QDir(m_dir.filePath(QStringLiteral("partial-downloads")))
                                                  .entryList({QStringLiteral("*.part")}, QDir::Files);
                    if (parts.size() == 1)
                        whileWriting = othersTry(m_dir.filePath(QStringLiteral("partial-downloads/")) + parts.first());
                    socket->write(installer.mid(installer.size() / 2));
                });
            }
        });
        auto machine = std::make_shared<WatchingMachine>();
        InstallerService service(machine, 12s, downloads);
        const AppRelease release(QStringLiteral("1.0.0"), server.url() + QStringLiteral("/Demo-Setup.exe"),
                                 QStringLiteral("Demo-Setup.exe"), sha256Hex(installer), true);
        const QString file = awaitTask(service.downloadRelease(release, {}));
        QCOMPARE(QDir::fromNativeSeparators(file), downloads + QStringLiteral("/Demo-Setup.exe"));
        QVERIFY(whileWriting.has_value());
        QCOMPARE(whileWriting->write, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(whileWriting->remove, DWORD(ERROR_SHARING_VIOLATION));

        const OthersTry betweenDownloadAndRun = othersTry(file);
        QCOMPARE(betweenDownloadAndRun.write, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(betweenDownloadAndRun.rename, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(betweenDownloadAndRun.remove, DWORD(ERROR_SHARING_VIOLATION));

        awaitTask(service.install(file));
        QVERIFY(machine->whileStarting.has_value());
        QCOMPARE(machine->whileStarting->write, DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(machine->whileStarting->remove, DWORD(ERROR_SHARING_VIOLATION));
        QVERIFY(folders.log().contains(QStringLiteral("Demo-Setup.exe")));
        QCOMPARE(othersTry(file).remove, DWORD(ERROR_SUCCESS));
    }
};

QTEST_GUILESS_MAIN(WindowsInstallerFileTest)
#include "tst_windows_installer_file.moc"
