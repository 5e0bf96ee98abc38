#include "platform/installer_file.h"

#include <QByteArray>
#include <QDir>

#include <cstring>
#include <vector>

#include <windows.h>

namespace quendra::platform {

namespace {

constexpr DWORD kPiece = 1 << 20;

QString systemError(DWORD code = GetLastError()) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("Windows error %1").arg(code);
    LocalFree(text);
    return message;
}

std::wstring nativePath(const QString &path) { return QDir::toNativeSeparators(QDir::cleanPath(path)).toStdWString(); }

HANDLE handleOf(qintptr handle) { return reinterpret_cast<HANDLE>(handle); }

void closeHandle(qintptr &handle) {
    if (handle != -1)
        CloseHandle(handleOf(handle));
    handle = -1;
}

OVERLAPPED at(qint64 offset) {
    OVERLAPPED position{};
    position.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(quint64(offset) >> 32);
    return position;
}

bool readPiece(HANDLE file, qint64 offset, char *buffer, DWORD wanted, QString &error) {
    DWORD done = 0;
    while (done < wanted) {
        OVERLAPPED position = at(offset + done);
        DWORD got = 0;
        if (!ReadFile(file, buffer + done, wanted - done, &got, &position)) {
            error = systemError();
            return false;
        }
        if (got == 0) {
            error = QStringLiteral("The file is shorter than expected.");
            return false;
        }
        done += got;
    }
    return true;
}

qint64 sizeOf(HANDLE file, QString &error) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        error = systemError();
        return -1;
    }
    return size.QuadPart;
}

}  // namespace

QString makePrivateFolder(const QString &path) {
    if (!QDir().mkpath(path))
        return QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(path));
    return {};
}

PartialFile PartialFile::open(const QString &path) {
    PartialFile file;
    file.m_path = path;
    // Others may read the file, never write, rename or delete it while it is open; DELETE access
    // lets this handle rename it itself.
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.m_error = systemError();
        return file;
    }
    file.m_handle = reinterpret_cast<qintptr>(handle);
    file.m_size = file.size();
    return file;
}

qint64 PartialFile::size() {
    const qint64 size = isOpen() ? sizeOf(handleOf(m_handle), m_error) : -1;
    if (size >= 0)
        m_size = size;
    return size;
}

bool PartialFile::truncate() {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handleOf(m_handle), start, nullptr, FILE_BEGIN) || !SetEndOfFile(handleOf(m_handle))) {
        m_error = systemError();
        return false;
    }
    m_size = 0;
    return true;
}

bool PartialFile::append(QByteArrayView bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        OVERLAPPED position = at(m_size);
        const DWORD wanted = DWORD(qMin<qint64>(bytes.size() - done, kPiece));
        DWORD wrote = 0;
        if (!WriteFile(handleOf(m_handle), bytes.data() + done, wanted, &wrote, &position) || wrote == 0) {
            const DWORD code = wrote == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
            m_error = systemError(code);
            m_diskFull = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
            return false;
        }
        done += wrote;
        m_size += wrote;
    }
    return true;
}

bool PartialFile::readAt(qint64 offset, char *buffer, qint64 length) {
    return readPiece(handleOf(m_handle), offset, buffer, DWORD(length), m_error);
}

bool PartialFile::rename(const QString &target) {
    // Renamed through the open handle: no other handle could (sharing denies it), and the file
    // stays held while it moves.
    const std::wstring name = nativePath(target);
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    if (SetFileInformationByHandle(handleOf(m_handle), FileRenameInfo, info, DWORD(buffer.size()))) {
        m_path = target;
        return true;
    }
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) {
        m_error = systemError();
        return false;
    }
    // On another volume: copied there under the same sharing rules, then the copy is the file.
    PartialFile into = open(target);
    if (!into.isOpen() || !into.truncate()) {
        m_error = into.m_error;
        return false;
    }
    if (!copyInto(into)) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(handleOf(into.m_handle), FileDispositionInfo, &remove, sizeof(remove));
        return false;
    }
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(handleOf(m_handle), FileDispositionInfo, &remove, sizeof(remove));
    *this = std::move(into);
    return true;
}

void PartialFile::close() { closeHandle(m_handle); }

HeldFile HeldFile::open(const QString &path) {
    HeldFile file;
    file.m_path = path;
    // Read access only: Windows starts a program only from a file no handle holds open for
    // writing. Sharing read alone keeps every other writer, renamer and deleter out.
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.m_error = systemError();
        return file;
    }
    file.m_handle = reinterpret_cast<qintptr>(handle);
    return file;
}

qint64 HeldFile::fileSize() { return sizeOf(handleOf(m_handle), m_error); }

bool HeldFile::readAt(qint64 offset, char *buffer, qint64 length) {
    return readPiece(handleOf(m_handle), offset, buffer, DWORD(length), m_error);
}

void HeldFile::close() { closeHandle(m_handle); }

}  // namespace quendra::platform
