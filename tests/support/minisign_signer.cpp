#include "support/minisign_signer.h"

#include <QFile>

#include <sodium.h>

#include <stdexcept>

namespace quendra::test {

namespace {

QByteArray base64(QByteArrayView bytes) { return bytes.toByteArray().toBase64(); }

QByteArrayView view(const std::uint8_t *data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

void requireSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

}  // namespace

MinisignKey::MinisignKey() {
    requireSodium();
    randombytes_buf(m_keyId.data(), m_keyId.size());
    crypto_sign_keypair(m_publicKey.data(), m_secretKey.data());
}

MinisignKey::MinisignKey(const KeyId &keyId) : MinisignKey() { m_keyId = keyId; }

MinisignKey MinisignKey::demo() {
    QFile file(QStringLiteral(QUENDRA_SOURCE_DIR "/vendor-site/demo/keys/demo-release.key"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the demo secret key cannot be read");
    // The second line: "Ed", two zero bytes (no password), "B2", salt, limits, key id, secret key.
    const QByteArray raw = QByteArray::fromBase64(file.readAll().split('\n').value(1));
    if (raw.size() != 158 || !raw.startsWith(QByteArray("Ed\0\0B2", 6)))
        throw std::runtime_error("the demo secret key is not a minisign key without a password");
    MinisignKey key;
    std::copy_n(raw.constData() + 54, 8, key.m_keyId.begin());
    std::copy_n(raw.constData() + 62, 64, key.m_secretKey.begin());
    crypto_sign_ed25519_sk_to_pk(key.m_publicKey.data(), key.m_secretKey.data());
    return key;
}

QByteArray MinisignKey::publicKeyLine() const {
    return base64(QByteArray("Ed") + view(m_keyId.data(), m_keyId.size()).toByteArray() +
                  view(m_publicKey.data(), m_publicKey.size()).toByteArray());
}

QByteArray MinisignKey::sign(QByteArrayView message, QByteArrayView trustedComment, Form form) const {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    QByteArray signedBytes = message.toByteArray();
    if (form == Form::prehashed) {
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t *>(signedBytes.constData()),
                           std::size_t(signedBytes.size()), nullptr, 0);
        signedBytes = view(digest.data(), digest.size()).toByteArray();
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const std::uint8_t *>(signedBytes.constData()),
                         std::size_t(signedBytes.size()), m_secretKey.data());
    const QByteArray globalSigned = view(signature.data(), signature.size()).toByteArray() + trustedComment.toByteArray();
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t *>(globalSigned.constData()),
                         std::size_t(globalSigned.size()), m_secretKey.data());

    const QByteArray line = QByteArray(form == Form::prehashed ? "ED" : "Ed") + view(m_keyId.data(), m_keyId.size()).toByteArray() +
                            view(signature.data(), signature.size()).toByteArray();
    return "untrusted comment: signature from a test key\n" + base64(line) + "\ntrusted comment: " +
           trustedComment.toByteArray() + '\n' + base64(view(global.data(), global.size())) + '\n';
}

QByteArray releaseComment(const QByteArray &app, const QByteArray &version, qint64 timestamp) {
    return "app=" + app + " version=" + version + " timestamp=" + QByteArray::number(timestamp);
}

}  // namespace quendra::test
