#include "services/app_version_service.h"

#include <QCoreApplication>

#include <windows.h>

#include <vector>

namespace quendra::platform {

// The ProductVersion text of the executable's version resource; empty when it has none.
QString productVersion() {
    const std::wstring path = QCoreApplication::applicationFilePath().toStdWString();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return {};
    struct Translation {
        WORD language;
        WORD codePage;
    } *translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations), &length) ||
        length < sizeof(Translation))
        return {};
    const QString block = QStringLiteral("\\StringFileInfo\\%1%2\\ProductVersion")
                              .arg(translations[0].language, 4, 16, QLatin1Char('0'))
                              .arg(translations[0].codePage, 4, 16, QLatin1Char('0'));
    wchar_t *value = nullptr;
    if (!VerQueryValueW(data.data(), block.toStdWString().c_str(), reinterpret_cast<void **>(&value), &length) || length == 0)
        return {};
    return QString::fromWCharArray(value, int(length) - 1);
}

}  // namespace quendra::platform
