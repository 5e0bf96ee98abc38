#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// Reading and checking detached signatures in minisign's format (Ed25519; the signed file either
// as it is, "legacy", or as its BLAKE2b-512 digest, "prehashed"), and minisign public keys.
namespace quendra::minisign {

// Far above any real signature file (minisign's own comment limits come to under 10 KiB).
inline constexpr qsizetype maxSignatureFileSize = 16 * 1024;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId keyId{};
    std::array<std::uint8_t, 32> key{};

    friend bool operator==(const PublicKey &, const PublicKey &) = default;
};

enum class Algorithm { legacy, prehashed };

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    // The text after "trusted comment: ", as signed: bytes, no line end.
    QByteArray trustedComment;
    // Signs `signature` followed by `trustedComment`.
    std::array<std::uint8_t, 64> globalSignature{};

    friend bool operator==(const Signature &, const Signature &) = default;
};

// The base64 line of a minisign public key file ("RW..."); nullopt unless it is exactly an
// Ed25519 key in canonical base64.
std::optional<PublicKey> parsePublicKey(QByteArrayView base64Line);

// A .minisig file: "untrusted comment: " line, signature line, "trusted comment: " line, global
// signature line, each ended by "\n" or "\r\n" (the last one may have no line end). nullopt for
// anything else, including non-canonical base64 and files over maxSignatureFileSize.
std::optional<Signature> parseSignature(QByteArrayView file);

// True when `signature` signs `message` with `key` and its trusted comment with it too. Key ids
// are not compared here: the caller chose `key` by the signature's key id.
bool verify(const Signature &signature, const PublicKey &key, QByteArrayView message);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
QString keyIdText(const KeyId &keyId);

}  // namespace quendra::minisign
