#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace quendra::platform {

// The files of a download, opened so that what is checked is what runs: nobody else may change
// an installer from its first byte written until its program has started. On Windows the open
// handles deny writing, renaming and deleting to every other handle; on Linux the files live in
// folders only the user can write, and an installer's digest is taken again from the open file
// right before it starts.

// Makes `path` a folder (with its missing parents) that only this user can write into: on Linux
// owned by the user with mode 0700; on Windows the per-user data folder's own access list serves.
// Gives an error text, empty on success.
QString makePrivateFolder(const QString &path);

// A download being written, read back for its digest on resume, and finally given the
// installer's name.
class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();
    PartialFile(PartialFile &&other) noexcept;
    PartialFile &operator=(PartialFile &&other) noexcept;
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // Opens the file for reading and writing, created when missing, its bytes kept. On Linux it
    // must be a regular file of this user (a link is not followed).
    static PartialFile open(const QString &path);

    bool isOpen() const;
    const QString &path() const { return m_path; }
    // Why the last operation failed.
    const QString &errorString() const { return m_error; }
    // True when the last write failed because the disk (or the user's quota on it) is full.
    bool diskFull() const { return m_diskFull; }

    // The bytes the file holds; -1 when that cannot be read.
    qint64 size();
    bool truncate();
    // Writes at the end; false unless every byte was written.
    bool append(QByteArrayView bytes);
    // Hands the first `length` bytes to `sink`, in pieces of at most 1 MiB, in order.
    bool readFromStart(qint64 length, const std::function<void(QByteArrayView)> &sink);
    // Gives the file the name `target`, replacing a file of that name, and keeps it open.
    bool rename(const QString &target);
    void close();

private:
    // Reads `length` bytes at `offset`, all of them or fails.
    bool readAt(qint64 offset, char *buffer, qint64 length);
    // Copies the file's bytes into `into`, an empty file, for a move to another disk.
    bool copyInto(PartialFile &into);

    qintptr m_handle = -1;
    qint64 m_size = 0;
    QString m_path;
    QString m_error;
    bool m_diskFull = false;
};

// An installer held for its start: open for reading, and on Windows with writing, renaming and
// deleting denied to every other handle until it is closed. The installer's own program can
// still be started from it.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(HeldFile &&other) noexcept;
    HeldFile &operator=(HeldFile &&other) noexcept;
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // On Linux the file must be a regular file of this user that no one else may write.
    static HeldFile open(const QString &path);

    bool isOpen() const;
    const QString &path() const { return m_path; }
    const QString &errorString() const { return m_error; }
    // The platform's handle of the open file (a file descriptor on Linux, a HANDLE on Windows),
    // for checks that read the file through it.
    qintptr nativeHandle() const { return m_handle; }

    // The lower-case hexadecimal SHA-256 of the whole file, read through this handle; empty when
    // it cannot be read.
    QString sha256();
    void close();

private:
    qint64 fileSize();
    bool readAt(qint64 offset, char *buffer, qint64 length);

    qintptr m_handle = -1;
    QString m_path;
    QString m_error;
};

}  // namespace quendra::platform
