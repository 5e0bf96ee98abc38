#include "core/minisign.h"

#include <sodium.h>

#include <algorithm>

namespace quendra::minisign {

namespace {

constexpr QByteArrayView kUntrustedPrefix("untrusted comment: ");
constexpr QByteArrayView kTrustedPrefix("trusted comment: ");
constexpr QByteArrayView kEd25519("Ed");
constexpr QByteArrayView kEd25519Prehashed("ED");

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// Exactly `size` bytes in canonical, padded base64 and nothing else (no white space, no bits
// left over), so one signature has one spelling. libsodium 1.0.18 reads some bytes above 0x7F
// as letters of the alphabet, so those are refused first.
bool decodeExactly(QByteArrayView text, std::uint8_t *out, std::size_t size) {
    if (!sodiumReady() || text.isEmpty() || !std::all_of(text.begin(), text.end(), isBase64Character))
        return false;
    std::size_t decoded = 0;
    const char *end = nullptr;
    if (sodium_base642bin(out, size, text.data(), std::size_t(text.size()), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return decoded == size && end == text.data() + text.size();
}

const std::uint8_t *bytes(QByteArrayView view) {
    static const std::uint8_t none = 0;
    return view.isEmpty() ? &none : reinterpret_cast<const std::uint8_t *>(view.data());
}

}  // namespace

std::optional<PublicKey> parsePublicKey(QByteArrayView base64Line) {
    std::array<std::uint8_t, 2 + 8 + 32> raw{};
    if (!decodeExactly(base64Line, raw.data(), raw.size()))
        return std::nullopt;
    if (QByteArrayView(reinterpret_cast<const char *>(raw.data()), 2) != kEd25519)
        return std::nullopt;
    PublicKey key;
    std::copy_n(raw.begin() + 2, key.keyId.size(), key.keyId.begin());
    std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

std::optional<Signature> parseSignature(QByteArrayView file) {
    if (file.size() > maxSignatureFileSize)
        return std::nullopt;
    QByteArrayView lines[4];
    qsizetype position = 0;
    for (QByteArrayView &line : lines) {
        if (position >= file.size())
            return std::nullopt;
        const qsizetype end = file.indexOf('\n', position);
        const qsizetype stop = end < 0 ? file.size() : end;
        line = file.sliced(position, stop - position);
        if (line.endsWith('\r'))
            line.chop(1);
        position = end < 0 ? file.size() : end + 1;
    }
    // Nothing after the fourth line's end.
    if (position != file.size())
        return std::nullopt;
    if (!lines[0].startsWith(kUntrustedPrefix) || !lines[2].startsWith(kTrustedPrefix))
        return std::nullopt;

    std::array<std::uint8_t, 2 + 8 + 64> raw{};
    if (!decodeExactly(lines[1], raw.data(), raw.size()))
        return std::nullopt;
    Signature signature;
    const QByteArrayView algorithm(reinterpret_cast<const char *>(raw.data()), 2);
    if (algorithm == kEd25519Prehashed)
        signature.algorithm = Algorithm::prehashed;
    else if (algorithm == kEd25519)
        signature.algorithm = Algorithm::legacy;
    else
        return std::nullopt;
    std::copy_n(raw.begin() + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(raw.begin() + 10, signature.signature.size(), signature.signature.begin());
    signature.trustedComment = lines[2].sliced(kTrustedPrefix.size()).toByteArray();
    if (!decodeExactly(lines[3], signature.globalSignature.data(), signature.globalSignature.size()))
        return std::nullopt;
    return signature;
}

bool verify(const Signature &signature, const PublicKey &key, QByteArrayView message) {
    if (!sodiumReady())
        return false;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    const std::uint8_t *signedBytes = bytes(message);
    std::size_t signedSize = std::size_t(message.size());
    if (signature.algorithm == Algorithm::prehashed) {
        if (crypto_generichash(digest.data(), digest.size(), signedBytes, signedSize, nullptr, 0) != 0)
            return false;
        signedBytes = digest.data();
        signedSize = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), signedBytes, signedSize, key.key.data()) != 0)
        return false;

    QByteArray global(reinterpret_cast<const char *>(signature.signature.data()), qsizetype(signature.signature.size()));
    global += signature.trustedComment;
    return crypto_sign_verify_detached(signature.globalSignature.data(), bytes(global), std::size_t(global.size()),
                                       key.key.data()) == 0;
}

QString keyIdText(const KeyId &keyId) {
    QString text;
    // minisign prints the id as a little-endian 64-bit number.
    for (auto it = keyId.rbegin(); it != keyId.rend(); ++it)
        text += QStringLiteral("%1").arg(*it, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

}  // namespace quendra::minisign
