#pragma once

// What the Windows tests share: where the Windows stand-ins and the hub's program are in the build
// folder, a Windows environment of temporary folders, and demo installers made on the spot.

#include "installer.hpp"
#include "support/under_wine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QtGlobal>

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quendra::test {

// A REG_SZ value of the 64-bit registry view; empty when missing.
inline QString registryText(HKEY root, const QString &key, const QString &name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(root, reinterpret_cast<const wchar_t *>(key.utf16()), reinterpret_cast<const wchar_t *>(name.utf16()),
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, data, &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(data);
}

// The Windows stand-ins and the hub's program, where the build put them.
inline QString powershellStandIn() { return QStringLiteral(QUENDRA_POWERSHELL_STAND_IN); }
inline QString installerStub() { return QStringLiteral(QUENDRA_INSTALLER_STUB); }
inline QString demoAppProgram() { return QStringLiteral(QUENDRA_DEMO_APP); }
inline QString hubExecutable() { return QStringLiteral(QUENDRA_HUB_PROGRAM); }

// The folder of the powershell stand-in, put first on PATH.
inline QString standInFolder() { return QFileInfo(powershellStandIn()).absolutePath(); }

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
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            put(it->first, it->second);
    }
    void set(const QByteArray &name, const QString &value) {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name.constData())
                                       ? std::optional<QString>(qEnvironmentVariable(name.constData()))
                                       : std::nullopt);
        put(name, value);
    }

private:
    // Through the wide functions, which keep the C runtime's environment and Windows' own alike:
    // the ANSI code page cannot write every folder name. An empty value removes the variable.
    static void put(const QByteArray &name, const std::optional<QString> &value) {
        const std::wstring wideName = QString::fromLatin1(name).toStdWString();
        const std::wstring wideValue = value ? value->toStdWString() : std::wstring();
        _wputenv_s(wideName.c_str(), wideValue.c_str());
    }

    std::vector<std::pair<QByteArray, std::optional<QString>>> m_saved;
};

// A Windows user's folders in a temporary folder, named by the usual variables, with the Windows
// stand-ins first on PATH. Installers and detection started from the test see the same.
class WindowsFolders {
public:
    // `user` names the profile folder, Users/<user>.
    explicit WindowsFolders(const QString &user = QStringLiteral("ana")) {
        const QString profile = QStringLiteral("Users/") + user;
        m_environment.set("ProgramFiles", native(QStringLiteral("Program Files")));
        m_environment.set("ProgramFiles(x86)", native(QStringLiteral("Program Files (x86)")));
        m_environment.set("LOCALAPPDATA", native(profile + QStringLiteral("/AppData/Local")));
        m_environment.set("USERPROFILE", native(profile));
        m_environment.set("QUENDRA_WINEMU_LOG", native(QStringLiteral("programs.log")));
        m_environment.set("PATH", QDir::toNativeSeparators(standInFolder()) + u';' + qEnvironmentVariable("PATH"));
        for (const QString &folder : {QStringLiteral("Program Files"), QStringLiteral("Program Files (x86)"),
                                      profile + QStringLiteral("/AppData/Local")})
            QDir().mkpath(m_dir.filePath(folder));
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
    const QByteArray stub = readAll(installerStub());
    const QByteArray program = readAll(demoAppProgram());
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
