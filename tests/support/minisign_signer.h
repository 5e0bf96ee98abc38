#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace quendra::test {

// A minisign key pair made with libsodium, and signature files made with it, written apart from
// the hub's reader so the tests check that reader against the format itself.
class MinisignKey {
public:
    using KeyId = std::array<std::uint8_t, 8>;

    // A new random key pair with a random key id.
    MinisignKey();
    // A new random key pair that carries `keyId`: another key with the same id.
    explicit MinisignKey(const KeyId &keyId);
    // The demo key pair of the vendor site stand-in (vendor-site/demo/keys/).
    static MinisignKey demo();

    const KeyId &keyId() const { return m_keyId; }
    // The base64 line of the public key file, as the build pins it.
    QByteArray publicKeyLine() const;

    enum class Form { prehashed, legacy };
    // The .minisig file that signs `message` with this key and carries `trustedComment`.
    QByteArray sign(QByteArrayView message, QByteArrayView trustedComment, Form form = Form::prehashed) const;

private:
    KeyId m_keyId{};
    std::array<std::uint8_t, 32> m_publicKey{};
    std::array<std::uint8_t, 64> m_secretKey{};
};

// "app=APP version=VERSION timestamp=TIMESTAMP"
QByteArray releaseComment(const QByteArray &app, const QByteArray &version, qint64 timestamp);

}  // namespace quendra::test
