/*
 * Carries out the file operations with POSIX calls on an open descriptor. Both open() methods get
 * the descriptor first and check the file through it, so the checks concern the very file that is
 * read or written later, even if its name comes to mean another. m_size is the known length and
 * also the place where append() writes, so size(), truncate() and append() keep it in step. Most
 * failures leave their text in m_error.
 */
#include "platform/installer_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendra::platform {

namespace {

// The default argument reads errno at the moment of the call, so nothing that may change errno
// should come between the failed call and this one.
QString systemError(int code = errno) { return QString::fromLocal8Bit(std::strerror(code)); }

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

bool readPiece(int fd, qint64 offset, char *buffer, qint64 wanted, QString &error) {
    qint64 done = 0;
    while (done < wanted) {
        // pread() may give fewer bytes than asked. With 1000 wanted and 600 received, the next
        // round asks for 400 at offset + 600. The descriptor's own position is neither used nor
        // moved.
        const ssize_t got = ::pread(fd, buffer + done, size_t(wanted - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got == 0 ? QStringLiteral("The file is shorter than expected.") : systemError();
            return false;
        }
        done += got;
    }
    return true;
}

// A regular file of this user that nobody else may write.
QString ownFileProblem(int fd, bool othersMayNotWrite) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return systemError();
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("It is not a regular file.");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("It belongs to another user.");
    // Mode 0644 passes, while 0664 is refused for its group write bit.
    if (othersMayNotWrite && (info.st_mode & (S_IWGRP | S_IWOTH)))
        return QStringLiteral("Other users may change it.");
    return {};
}

void closeHandle(qintptr &handle) {
    if (handle >= 0)
        ::close(int(handle));
    // The reset makes a second close harmless, such as the destructor's after an explicit close().
    handle = -1;
}

}  // namespace

QString makePrivateFolder(const QString &path) {
    if (!QDir().mkpath(path))
        return QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(path));
    struct stat info {};
    const QByteArray name = encoded(path);
    if (::stat(name.constData(), &info) != 0)
        return systemError();
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder.").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("The folder %1 belongs to another user.").arg(path);
    // Only the nine permission bits are compared: 0755 leads to a chmod, 0700 is left alone.
    if ((info.st_mode & 0777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return QStringLiteral("Only you should be able to change the folder %1, and its permissions could not be set: %2")
            .arg(path, systemError());
    return {};
}

PartialFile PartialFile::open(const QString &path) {
    PartialFile file;
    file.m_path = path;
    // Mode 0600 applies only to a file created here. O_CLOEXEC keeps the descriptor from programs
    // started later, and O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int fd = ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        file.m_error = systemError();
        return file;
    }
    file.m_handle = fd;
    if (const QString problem = ownFileProblem(fd, false); !problem.isEmpty()) {
        file.m_error = problem;
        file.close();
        return file;
    }
    // Sets m_size to the bytes already there, so that the first append() continues after them
    // instead of overwriting them.
    file.m_size = file.size();
    return file;
}

qint64 PartialFile::size() {
    struct stat info {};
    if (!isOpen() || ::fstat(int(m_handle), &info) != 0) {
        m_error = systemError();
        return -1;
    }
    m_size = info.st_size;
    return m_size;
}

bool PartialFile::truncate() {
    if (!isOpen() || ::ftruncate(int(m_handle), 0) != 0) {
        m_error = systemError();
        return false;
    }
    // The next append() writes at m_size, so without this reset it would leave a gap of zeros at
    // the front.
    m_size = 0;
    return true;
}

bool PartialFile::append(QByteArrayView bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        // m_size grows with each partial write, so the rest lands right behind it. After a failure
        // it still counts the bytes that were written.
        const ssize_t wrote = ::pwrite(int(m_handle), bytes.data() + done, size_t(bytes.size() - done), off_t(m_size));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // A full disk may end in a short write that sets no error number.
            const int code = wrote == 0 ? ENOSPC : errno;
            m_error = systemError(code);
            m_diskFull = code == ENOSPC || code == EDQUOT;
            return false;
        }
        done += wrote;
        m_size += wrote;
    }
    return true;
}

bool PartialFile::readAt(qint64 offset, char *buffer, qint64 length) {
    return readPiece(int(m_handle), offset, buffer, length, m_error);
}

bool PartialFile::rename(const QString &target) {
    // The descriptor stays valid across a rename, as it refers to the file and not to its name.
    if (::rename(encoded(m_path).constData(), encoded(target).constData()) == 0) {
        m_path = target;
        return true;
    }
    if (errno != EXDEV) {
        m_error = systemError();
        return false;
    }
    // On another file system: copied there, then the copy is the file.
    const QByteArray name = encoded(target);
    // O_TRUNC provides the empty file copyInto() expects, matching the m_size of 0 that a new
    // PartialFile starts with.
    const int copy = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (copy < 0) {
        m_error = systemError();
        return false;
    }
    PartialFile into;
    into.m_handle = copy;
    into.m_path = target;
    // On failure the unfinished copy is removed, while this object keeps its open file, its old
    // name and the error text.
    if (!copyInto(into)) {
        into.close();
        ::unlink(name.constData());
        return false;
    }
    ::unlink(encoded(m_path).constData());
    *this = std::move(into);
    return true;
}

// Path and error text are kept, so a file closed by a failed check in open() can still tell why.
void PartialFile::close() { closeHandle(m_handle); }

HeldFile HeldFile::open(const QString &path) {
    HeldFile file;
    file.m_path = path;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        file.m_error = systemError();
        return file;
    }
    file.m_handle = fd;
    // Passing true also refuses a file that its group or others may write.
    if (const QString problem = ownFileProblem(fd, true); !problem.isEmpty()) {
        file.m_error = problem;
        file.close();
    }
    return file;
}

qint64 HeldFile::fileSize() {
    struct stat info {};
    // Asked of the descriptor and not of the path, so the size belongs to the same file that
    // readAt() reads.
    if (::fstat(int(m_handle), &info) != 0) {
        m_error = systemError();
        return -1;
    }
    return info.st_size;
}

bool HeldFile::readAt(qint64 offset, char *buffer, qint64 length) {
    return readPiece(int(m_handle), offset, buffer, length, m_error);
}

void HeldFile::close() { closeHandle(m_handle); }

}  // namespace quendra::platform
