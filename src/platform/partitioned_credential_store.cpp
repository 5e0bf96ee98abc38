#include "platform/credential_store.h"

#include <QRandomGenerator>
#include <QStringList>

#include <exception>

namespace quendra {

namespace {

// What the entry of a secret kept in parts holds: the prefix, then "<id>:<parts>:<bytes>". A
// control character leads it, which no token has; a secret that begins with the prefix itself is
// always kept in parts, so an entry that begins with it is never a whole secret.
const QString kListPrefix = QStringLiteral("\x01quendra-parts:");

struct PartList {
    QString id;
    int count = 0;
    qsizetype bytes = 0;
};

QString listText(const PartList &list) {
    return kListPrefix + QStringLiteral("%1:%2:%3").arg(list.id).arg(list.count).arg(list.bytes);
}

bool isPartList(const QString &entry) { return entry.startsWith(kListPrefix); }

std::optional<PartList> parsePartList(const QString &entry) {
    const QStringList fields = entry.mid(kListPrefix.size()).split(u':');
    if (fields.size() != 3 || fields[0].isEmpty() || fields[0].size() > 16)
        return std::nullopt;
    for (const QChar c : fields[0]) {
        if (!c.isLetterOrNumber() || c.unicode() > 0x7F)
            return std::nullopt;
    }
    bool countOk = false;
    bool bytesOk = false;
    PartList list{fields[0], fields[1].toInt(&countOk), fields[2].toLongLong(&bytesOk)};
    if (!countOk || !bytesOk || list.count < 1 || list.count > 4096 || list.bytes < 0)
        return std::nullopt;
    return list;
}

QString partName(const QString &name, const QString &id, int index) {
    return name + u'#' + id + u'.' + QString::number(index);
}

QString freshId(const QString &differentFrom) {
    QString id;
    do
        id = QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0');
    while (id == differentFrom);
    return id;
}

qsizetype utf8Bytes(const QString &text) { return text.toUtf8().size(); }

// Cut at whole characters, each part at most `limit` bytes of UTF-8.
QStringList cut(const QString &secret, qsizetype limit) {
    QStringList parts;
    QString part;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < secret.size();) {
        const bool pair = secret[i].isHighSurrogate() && i + 1 < secret.size() && secret[i + 1].isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const char16_t unit = secret[i].unicode();
        const qsizetype size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + size > limit && !part.isEmpty()) {
            parts << part;
            part.clear();
            bytes = 0;
        }
        part += secret.mid(i, width);
        bytes += size;
        i += width;
    }
    if (!part.isEmpty())
        parts << part;
    return parts;
}

[[noreturn]] void failRead(const QString &reason) {
    throw CredentialStoreError::of(CredentialStoreError::Operation::Read, reason);
}

}  // namespace

PartitionedCredentialStore::PartitionedCredentialStore(std::shared_ptr<CredentialStore> parts, qsizetype entryBytes,
                                                       qsizetype maxSecretBytes)
    : m_parts(std::move(parts)), m_entryBytes(entryBytes), m_maxSecretBytes(maxSecretBytes) {}

QCoro::Task<std::optional<QString>> PartitionedCredentialStore::read(QString name) {
    const std::optional<QString> entry = co_await m_parts->read(name);
    if (!entry || !isPartList(*entry))
        co_return entry;
    const std::optional<PartList> list = parsePartList(*entry);
    if (!list)
        failRead(QStringLiteral("a saved secret is damaged (its list of parts cannot be read)"));
    QString secret;
    for (int i = 1; i <= list->count; ++i) {
        const std::optional<QString> part = co_await m_parts->read(partName(name, list->id, i));
        if (!part)
            failRead(QStringLiteral("part %1 of the %2 parts of a saved secret is missing").arg(i).arg(list->count));
        secret += *part;
    }
    if (const qsizetype bytes = utf8Bytes(secret); bytes != list->bytes)
        failRead(QStringLiteral("a saved secret came back with %1 of its %2 bytes").arg(bytes).arg(list->bytes));
    co_return secret;
}

QCoro::Task<> PartitionedCredentialStore::write(QString name, QString secret) {
    const auto fail = [](const QString &reason) {
        return CredentialStoreError::of(CredentialStoreError::Operation::Write, reason);
    };
    const qsizetype bytes = utf8Bytes(secret);
    if (bytes > m_maxSecretBytes)
        throw fail(QStringLiteral("the secret is %1 bytes long, more than the %2 bytes it keeps").arg(bytes).arg(m_maxSecretBytes));

    // The parts of the secret kept until now go once the new one is in place.
    std::optional<PartList> before;
    try {
        if (const std::optional<QString> entry = co_await m_parts->read(name); entry && isPartList(*entry))
            before = parsePartList(*entry);
    } catch (const CredentialStoreError &error) {
        throw fail(error.reason());
    }

    std::optional<PartList> list;
    if (bytes > m_entryBytes || isPartList(secret))
        list = PartList{freshId(before ? before->id : QString()), 0, bytes};
    std::exception_ptr failure;
    QString reason;
    bool entryWritten = false;
    try {
        if (list) {
            const QStringList parts = cut(secret, m_entryBytes);
            // New parts under a new id: until the list entry names them, the old secret stays whole.
            for (int i = 0; i < parts.size(); ++i) {
                co_await m_parts->write(partName(name, list->id, i + 1), parts[i]);
                list->count = i + 1;
            }
            co_await m_parts->write(name, listText(*list));
        } else {
            co_await m_parts->write(name, secret);
        }
        entryWritten = true;
        std::optional<QString> kept;
        try {
            kept = co_await read(name);
        } catch (const CredentialStoreError &error) {
            reason = error.reason();
        }
        if (reason.isEmpty() && kept != secret) {
            reason = kept ? QStringLiteral("it gave back %1 of the secret's %2 bytes").arg(utf8Bytes(*kept)).arg(bytes)
                          : QStringLiteral("it gave back nothing of the secret's %1 bytes").arg(bytes);
        }
        if (!reason.isEmpty())
            failure = std::make_exception_ptr(fail(reason));
    } catch (const CredentialStoreError &) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing half-kept stays behind to be read as a secret later. Until the entry is
        // written, it still holds the secret kept before.
        try {
            if (list) {
                for (int i = 1; i <= list->count; ++i)
                    co_await m_parts->remove(partName(name, list->id, i));
            }
            if (entryWritten) {
                co_await m_parts->remove(name);
                for (int i = 1; before && i <= before->count; ++i)
                    co_await m_parts->remove(partName(name, before->id, i));
            }
        } catch (const CredentialStoreError &) {
        }
        std::rethrow_exception(failure);
    }

    if (before && (!list || before->id != list->id)) {
        // Left-over parts only take room; the secret itself is kept.
        try {
            for (int i = 1; i <= before->count; ++i)
                co_await m_parts->remove(partName(name, before->id, i));
        } catch (const CredentialStoreError &) {
        }
    }
}

QCoro::Task<> PartitionedCredentialStore::remove(QString name) {
    std::optional<QString> entry;
    try {
        entry = co_await m_parts->read(name);
    } catch (const CredentialStoreError &error) {
        throw CredentialStoreError::of(CredentialStoreError::Operation::Remove, error.reason());
    }
    // The parts first: until the list entry goes, a later removal still finds them.
    if (entry && isPartList(*entry)) {
        if (const std::optional<PartList> list = parsePartList(*entry)) {
            for (int i = 1; i <= list->count; ++i)
                co_await m_parts->remove(partName(name, list->id, i));
        }
    }
    co_await m_parts->remove(name);
}

}  // namespace quendra
