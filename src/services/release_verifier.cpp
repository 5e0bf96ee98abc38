#include "services/release_verifier.h"

#include "core/build_config.h"
#include "core/errors.h"

#include <QStringDecoder>

namespace quendra {

namespace detail {

std::optional<ReleaseStamp> parseReleaseStamp(const QByteArray &trustedComment) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(trustedComment);
    if (utf8.hasError())
        return std::nullopt;

    std::optional<QString> app, version, timestamp;
    for (const QString &field : text.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = field.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView key = QStringView(field).left(equals);
        std::optional<QString> *slot = key == u"app" ? &app : key == u"version" ? &version
                                     : key == u"timestamp"                  ? &timestamp
                                                                            : nullptr;
        if (!slot)
            continue;
        // A field said twice could be read either way.
        if (slot->has_value())
            return std::nullopt;
        *slot = field.mid(equals + 1);
    }
    if (!app || !version || !timestamp)
        return std::nullopt;
    // Decimal seconds that fit in 64 bits, whatever their number of leading zeros.
    QStringView digits(*timestamp);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.sliced(1);
    if (digits.size() > 18)
        return std::nullopt;
    return ReleaseStamp{*app, *version, digits.toLongLong()};
}

}  // namespace detail

std::shared_ptr<ReleaseVerifier> ReleaseVerifier::pinned() {
    const QString keyList = QString::fromUtf8(build::releaseKeys);
    return std::make_shared<ReleaseVerifier>(keyList, keyList.isEmpty() ? nullptr : Preferences::shared());
}

ReleaseVerifier::ReleaseVerifier(const QString &keyList, std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {
    for (const QString &line : keyList.split(u';', Qt::SkipEmptyParts)) {
        m_enabled = true;
        if (const std::optional<minisign::PublicKey> key = minisign::parsePublicKey(line.toLatin1()))
            m_keys.append(*key);
    }
}

std::variant<ReleaseStamp, ReleaseRefusal> ReleaseVerifier::checkSignature(
    QByteArrayView manifest, const std::optional<QByteArray> &signatureFile) const {
    if (!signatureFile)
        return ReleaseRefusal::missingSignature;
    const std::optional<minisign::Signature> signature = minisign::parseSignature(*signatureFile);
    if (!signature)
        return ReleaseRefusal::malformedSignature;
    const auto key = std::find_if(m_keys.cbegin(), m_keys.cend(),
                                  [&](const minisign::PublicKey &pinned) { return pinned.keyId == signature->keyId; });
    if (key == m_keys.cend())
        return ReleaseRefusal::unknownKey;
    if (!minisign::verify(*signature, *key, manifest))
        return ReleaseRefusal::badSignature;
    if (std::optional<ReleaseStamp> stamp = detail::parseReleaseStamp(signature->trustedComment))
        return *stamp;
    return ReleaseRefusal::malformedComment;
}

std::optional<ReleaseRefusal> ReleaseVerifier::accept(const QString &appId, const AppRelease &release,
                                                      const ReleaseStamp &stamp) {
    if (stamp.app != appId)
        return ReleaseRefusal::otherApp;
    if (stamp.version != release.version())
        return ReleaseRefusal::otherVersion;
    // The signature vouches for the manifest; only the digest carries that on to the installer.
    if (!release.sha256())
        return ReleaseRefusal::noDigest;
    const std::optional<qint64> newest = newestTimestamp(appId);
    if (newest && stamp.timestamp < *newest)
        return ReleaseRefusal::olderTimestamp;
    if (m_preferences && (!newest || stamp.timestamp > *newest)) {
        try {
            m_preferences->setString(timestampKey(appId), QString::number(stamp.timestamp));
        } catch (const FileError &) {
            // A store that cannot be written keeps the release it vouched for; only the guard
            // against an older one is weaker until the store works again.
        }
    }
    return std::nullopt;
}

std::optional<qint64> ReleaseVerifier::newestTimestamp(const QString &appId) const {
    if (!m_preferences)
        return std::nullopt;
    const std::optional<QString> stored = m_preferences->stringValue(timestampKey(appId));
    if (!stored)
        return std::nullopt;
    bool ok = false;
    const qint64 value = stored->toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

QString ReleaseVerifier::timestampKey(const QString &appId) {
    return QStringLiteral("signed_release_timestamp_") + appId;
}

}  // namespace quendra
