/*
 * Manages who owns an open file handle and reads whole files piece by piece through the platform's
 * readAt(). A handle of -1 means closed; a move leaves -1 behind, so a single object closes each
 * handle. One buffer is reused for all pieces, which keeps memory use at 1 MiB or less for a file
 * of any size.
 */
#include "platform/installer_file.h"

#include "platform/sha256.h"

#include <QByteArray>

#include <utility>

namespace quendra::platform {

// The parts both platforms share; open, read, write, rename and close are the platform's own.

PartialFile::~PartialFile() { close(); }

PartialFile::PartialFile(PartialFile &&other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(other.m_size), m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)), m_diskFull(other.m_diskFull) {}

PartialFile &PartialFile::operator=(PartialFile &&other) noexcept {
    if (this != &other) {
        // The handle held so far would leak if it were overwritten while open. The self check
        // above keeps this from closing the handle about to be moved.
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_size = other.m_size;
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_diskFull = other.m_diskFull;
    }
    return *this;
}

bool PartialFile::isOpen() const { return m_handle != -1; }

HeldFile::~HeldFile() { close(); }

HeldFile::HeldFile(HeldFile &&other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_path(std::move(other.m_path)), m_error(std::move(other.m_error)) {}

HeldFile &HeldFile::operator=(HeldFile &&other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool HeldFile::isOpen() const { return m_handle != -1; }

namespace {

constexpr qint64 kPiece = 1 << 20;

}  // namespace

bool PartialFile::readFromStart(qint64 length, const std::function<void(QByteArrayView)> &sink) {
    QByteArray buffer(qMin(length, kPiece), Qt::Uninitialized);
    // A length of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB; zero succeeds without calling sink.
    // The view passed to sink is good only during that call, as the next piece overwrites the
    // buffer.
    for (qint64 offset = 0; offset < length; offset += kPiece) {
        const qint64 wanted = qMin(kPiece, length - offset);
        if (!readAt(offset, buffer.data(), wanted))
            return false;
        sink(QByteArrayView(buffer.constData(), wanted));
    }
    return true;
}

bool PartialFile::copyInto(PartialFile &into) {
    bool written = true;
    // After a failed append the remaining pieces are still read but no longer written. The error
    // is then copied here, because the caller asks this object for it.
    const bool read = readFromStart(m_size, [&into, &written](QByteArrayView bytes) { written = written && into.append(bytes); });
    if (!written) {
        m_error = into.m_error;
        m_diskFull = into.m_diskFull;
    }
    return read && written;
}

QString HeldFile::sha256() {
    const qint64 size = isOpen() ? fileSize() : -1;
    // Only a negative size is a failure: an empty file skips the loop and still goes on to
    // hexDigest().
    if (size < 0)
        return {};
    Sha256 digest;
    QByteArray buffer(qMin(size, kPiece), Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += kPiece) {
        const qint64 wanted = qMin(kPiece, size - offset);
        if (!readAt(offset, buffer.data(), wanted))
            return {};
        digest.addData(QByteArrayView(buffer.constData(), wanted));
    }
    return digest.hexDigest();
}

}  // namespace quendra::platform
