#pragma once

#include "core/minisign.h"
#include "models/app_release.h"
#include "platform/preferences.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace quendra {

// What the trusted comment of a release manifest's signature vouches for.
struct ReleaseStamp {
    QString app;
    QString version;
    qint64 timestamp = 0;

    friend bool operator==(const ReleaseStamp &, const ReleaseStamp &) = default;
};

// Why a release manifest was not taken as the vendor's.
enum class ReleaseRefusal {
    missingSignature,    // no signature file could be had
    malformedSignature,  // not a minisign signature file
    unknownKey,          // signed with a key the build does not pin
    badSignature,        // the manifest or the trusted comment is not what the key signed
    malformedComment,    // the trusted comment lacks app, version or timestamp, or repeats one
    otherApp,            // vouches for another app
    otherVersion,        // vouches for another version
    olderTimestamp,      // older than a release of the app accepted before (rollback or freeze)
    noDigest,            // the release names no SHA-256 of its installer
};

// Checks release manifests against the minisign public keys the build pins and remembers, per
// app, the newest signed timestamp it accepted, so an older signed manifest is refused too.
// Without keys it is off: every manifest is taken as before.
class ReleaseVerifier {
public:
    // The id the hub's own releases are signed for.
    static QString hubAppId() { return QStringLiteral("quendra-core"); }

    // The keys of the build (QUENDRA_RELEASE_KEYS), timestamps in the program's preferences.
    static std::shared_ptr<ReleaseVerifier> pinned();

    // `keyList`: minisign public key lines separated by ";". A list that names anything is on,
    // even when no entry of it reads as a key: then nothing verifies.
    ReleaseVerifier(const QString &keyList, std::shared_ptr<Preferences> preferences);

    bool isEnabled() const { return m_enabled; }
    const QList<minisign::PublicKey> &keys() const { return m_keys; }

    // Checks that `signatureFile` signs `manifest` with a pinned key, and reads its trusted
    // comment: the stamp, or why the manifest is refused.
    std::variant<ReleaseStamp, ReleaseRefusal> checkSignature(QByteArrayView manifest,
                                                              const std::optional<QByteArray> &signatureFile) const;

    // Takes the release read from a manifest whose signature passed: it must be the app's, in
    // the stamp's version, with a digest, and not older than what was accepted before. On
    // success the stamp's timestamp is remembered.
    std::optional<ReleaseRefusal> accept(const QString &appId, const AppRelease &release, const ReleaseStamp &stamp);

    // The newest signed timestamp accepted for `appId`.
    std::optional<qint64> newestTimestamp(const QString &appId) const;
    static QString timestampKey(const QString &appId);

private:
    bool m_enabled = false;
    QList<minisign::PublicKey> m_keys;
    std::shared_ptr<Preferences> m_preferences;
};

namespace detail {

// The space-separated key=value fields of a trusted comment: `app`, `version` and `timestamp`
// (decimal seconds) each exactly once; other fields are ignored. nullopt otherwise, and for text
// that is not UTF-8.
std::optional<ReleaseStamp> parseReleaseStamp(const QByteArray &trustedComment);

}  // namespace detail

}  // namespace quendra
