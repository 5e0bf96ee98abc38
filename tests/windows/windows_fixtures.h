#pragma once

// What the Windows tests share: where the Windows stand-ins and the hub's program are in the build
// folder, a Windows environment of temporary folders, and demo installers made on the spot.

#include "installer.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtGlobal>

#include <windows.h>

#include <optional>
#include <utility>
#include <vector>

namespace quendra::test {

// Wine answers some things differently from Windows; the tests hold each to what it does.
inline bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A REG_SZ value of the 64-bit registry view; empty when missing.
inline QString registryText(HKEY root, const QString &key, const QString &name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(root, reinterpret_cast<const wchar_t *>(key.utf16()), reinterpret_cast<const wchar_t *>(name.utf16()),
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, data, &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(data);
}

// tools/winemu/bin of the build folder: powershell.exe, the installer stub, the demo program.
inline QString standInFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/winemu/bin"));
}

inline QString hubExecutable() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quendra_core_app.exe"));
}

inline QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets environment variables for the life of the object and puts the old values back after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void set(const QByteArray &name, const QString &value) {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name.constData())
                                       ? std::optional<QByteArray>(qgetenv(name.constData()))
                                       : std::nullopt);
        qputenv(name.constData(), value.toLocal8Bit());
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// A Windows user's folders in a temporary folder, named by the usual variables, with the Windows
// stand-ins first on PATH. Installers and detection started from the test see the same.
class WindowsFolders {
public:
    WindowsFolders() {
        m_environment.set("ProgramFiles", native(QStringLiteral("Program Files")));
        m_environment.set("ProgramFiles(x86)", native(QStringLiteral("Program Files (x86)")));
        m_environment.set("LOCALAPPDATA", native(QStringLiteral("Users/ana/AppData/Local")));
        m_environment.set("USERPROFILE", native(QStringLiteral("Users/ana")));
        m_environment.set("QUENDRA_WINEMU_LOG", native(QStringLiteral("programs.log")));
        m_environment.set("PATH", QDir::toNativeSeparators(standInFolder()) + u';' + qEnvironmentVariable("PATH"));
        for (const char *folder : {"Program Files", "Program Files (x86)", "Users/ana/AppData/Local"})
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(folder)));
    }

    // The folder as Windows writes it: drive letter and backslashes.
    QString native(const QString &relative) const { return QDir::toNativeSeparators(m_dir.filePath(relative)); }
    QString log() const { return QString::fromUtf8(readAll(native(QStringLiteral("programs.log")))); }

private:
    QTemporaryDir m_dir;
    ScopedEnvironment m_environment;
};

// A demo installer like the vendor's: the Windows installer stub, the demo program as the app's
// program file, and the settings. Gives the installer's path.
inline QString writeDemoInstaller(const QString &path, winemu::InstallerSettings settings) {
    const QByteArray stub = readAll(standInFolder() + QStringLiteral("/winemu-installer-stub.exe"));
    const QByteArray program = readAll(standInFolder() + QStringLiteral("/winemu-demo-app.exe"));
    if (stub.isEmpty() || program.isEmpty())
        return {};
    settings.payload = {{settings.exeName, std::uint64_t(program.size()), 0}};
    const std::string trailer = winemu::settingsTrailer(settings);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(stub);
    file.write(program);
    file.write(trailer.data(), qint64(trailer.size()));
    return file.error() == QFileDevice::NoError ? path : QString();
}

inline winemu::InstallerSettings demoApp(const QString &name, const QString &version, const QString &key,
                                         bool machineScope, bool wow64 = false, int exitCode = 0) {
    winemu::InstallerSettings settings;
    settings.displayName = name.toStdString();
    settings.version = version.toStdString();
    settings.keyName = key.toStdString();
    settings.machineScope = machineScope;
    settings.wow64 = wow64;
    settings.installDir = name.toStdString();
    settings.exeName = (name + QStringLiteral(".exe")).toStdString();
    settings.exitCode = exitCode;
    return settings;
}

// An uninstall key name nobody else uses, removed again by RegistryKeys.
inline QString freshKeyName(const QString &what) {
    return QStringLiteral("{%1}_is1").arg(what + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Deletes the registry keys it was given when it goes.
class RegistryKeys {
public:
    ~RegistryKeys() {
        for (const auto &[root, path] : m_keys)
            RegDeleteTreeW(root, reinterpret_cast<const wchar_t *>(path.utf16()));
    }
    void add(HKEY root, const QString &path) { m_keys.emplace_back(root, path); }

private:
    std::vector<std::pair<HKEY, QString>> m_keys;
};

inline const QString kUninstall = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
inline const QString kUninstall32 = QStringLiteral("Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

}  // namespace quendra::test
