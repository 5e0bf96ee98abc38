// A release manifest's minisign signature, in two kinds of input.
//
// "F" then a signature file: read and checked against a fixed manifest and a fixed pinned key.
// It must verify exactly when it is, line for line, one of the two files this target makes for
// that manifest with libsodium (prehashed and legacy); only the untrusted comment and the line
// ends (LF or CR LF, and whether the last line has one) may differ.
//
// Anything else: "S" (or any first byte), a trusted comment line, an options line and the
// message. The target signs the message itself with libsodium, writes the file, applies the
// options (l: legacy; k: another key with the pinned key's id; u: a key with another id; m, s, c,
// g: flip one bit of the message, the signature, the trusted comment or the global signature, at
// the position given by the options line's digits; r: CR LF line ends) and requires exactly the
// verdict that follows from them. Whatever verifies has its trusted comment read back unchanged,
// and the release fields read from it are fields of that comment.

#include "fuzz_support.h"

#include "core/minisign.h"
#include "services/release_verifier.h"

#include <QByteArray>
#include <QList>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>

using namespace quendra;
using quendra::fuzz::check;

namespace {

struct Key {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> publicKey{};
    std::array<std::uint8_t, 64> secretKey{};
};

Key makeKey(std::uint8_t keyByte, std::uint8_t idByte) {
    Key key;
    std::array<std::uint8_t, 32> secret{};
    secret.fill(keyByte);
    crypto_sign_seed_keypair(key.publicKey.data(), key.secretKey.data(), secret.data());
    key.id.fill(idByte);
    return key;
}

QByteArray raw(const std::uint8_t *data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

template <std::size_t N>
QByteArray raw(const std::array<std::uint8_t, N> &bytes) {
    return raw(bytes.data(), N);
}

QByteArray base64(const QByteArray &bytes) {
    QByteArray text(qsizetype(sodium_base64_ENCODED_LEN(std::size_t(bytes.size()), sodium_base64_VARIANT_ORIGINAL)), '\0');
    sodium_bin2base64(text.data(), std::size_t(text.size()), reinterpret_cast<const unsigned char *>(bytes.constData()),
                      std::size_t(bytes.size()), sodium_base64_VARIANT_ORIGINAL);
    text.chop(1);  // the terminating NUL
    return text;
}

std::array<std::uint8_t, 64> signBytes(const QByteArray &message, const Key &key) {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char *>(message.constData()),
                         std::size_t(message.size()), key.secretKey.data());
    return signature;
}

// The parts of a signature file as this target makes them.
struct Parts {
    QByteArray algorithm;  // "ED" prehashed, "Ed" legacy
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    QByteArray trustedComment;
    std::array<std::uint8_t, 64> global{};
};

Parts signParts(const QByteArray &message, const QByteArray &comment, const Key &key, bool legacy) {
    Parts parts;
    parts.algorithm = legacy ? "Ed" : "ED";
    parts.keyId = key.id;
    QByteArray signedBytes = message;
    if (!legacy) {
        std::array<std::uint8_t, 64> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char *>(message.constData()),
                           std::size_t(message.size()), nullptr, 0);
        signedBytes = raw(digest);
    }
    parts.signature = signBytes(signedBytes, key);
    parts.trustedComment = comment;
    parts.global = signBytes(raw(parts.signature) + comment, key);
    return parts;
}

QList<QByteArray> signedLines(const Parts &parts) {
    return {base64(parts.algorithm + raw(parts.keyId) + raw(parts.signature)), "trusted comment: " + parts.trustedComment,
            base64(raw(parts.global))};
}

QByteArray fileOf(const Parts &parts, const QByteArray &lineEnd = "\n") {
    const QList<QByteArray> lines = signedLines(parts);
    return "untrusted comment: made by the fuzz target" + lineEnd + lines[0] + lineEnd + lines[1] + lineEnd + lines[2] +
           lineEnd;
}

const Key &pinnedKey() {
    static const Key key = makeKey(0x51, 0xA7);
    return key;
}

minisign::PublicKey pinnedPublicKey() {
    minisign::PublicKey key;
    key.keyId = pinnedKey().id;
    key.key = pinnedKey().publicKey;
    return key;
}

// The reader's verdict for `file` over `message`, with the pinned key chosen by key id.
std::optional<minisign::Signature> verifiedBy(const QByteArray &file, const QByteArray &message) {
    const std::optional<minisign::Signature> signature = minisign::parseSignature(file);
    if (!signature || signature->keyId != pinnedKey().id || !minisign::verify(*signature, pinnedPublicKey(), message))
        return std::nullopt;
    return signature;
}

// The file's lines as written: split at "\n", one "\r" before it dropped; nullopt unless there
// are exactly four, the last one with or without its line end.
std::optional<QList<QByteArray>> fourLines(const QByteArray &file) {
    QList<QByteArray> lines = file.split('\n');
    if (lines.size() == 5 && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 4 || lines[3].isEmpty())
        return std::nullopt;
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

void checkStamp(const QByteArray &comment) {
    const std::optional<ReleaseStamp> stamp = detail::parseReleaseStamp(comment);
    if (!stamp)
        return;
    const QList<QByteArray> fields = comment.split(' ');
    check(fields.contains("app=" + stamp->app.toUtf8()), "the app read is a field of the comment");
    check(fields.contains("version=" + stamp->version.toUtf8()), "the version read is a field of the comment");
    bool timestampField = false;
    for (const QByteArray &field : fields) {
        if (field.startsWith("timestamp=")) {
            bool ok = false;
            timestampField = timestampField || (field.mid(10).toLongLong(&ok) == stamp->timestamp && ok);
        }
    }
    check(timestampField, "the timestamp read is a field of the comment");
}

const QByteArray kManifest = R"({"version":"2.1.0","downloadUrl":"/downloads/brevanta/Setup.exe","filename":"Setup.exe","sha256":"00"})";
const QByteArray kComment = "app=brevanta version=2.1.0 timestamp=1700000000";

void fileMode(const QByteArray &file) {
    static const QList<QList<QByteArray>> known{signedLines(signParts(kManifest, kComment, pinnedKey(), false)),
                                                signedLines(signParts(kManifest, kComment, pinnedKey(), true))};
    bool expected = false;
    if (file.size() <= minisign::maxSignatureFileSize) {
        if (const std::optional<QList<QByteArray>> lines = fourLines(file);
            lines && lines->at(0).startsWith("untrusted comment: ")) {
            expected = known.contains(lines->mid(1));
        }
    }
    const std::optional<minisign::Signature> verified = verifiedBy(file, kManifest);
    check(verified.has_value() == expected, expected ? "the known signature verifies" : "only the known signature verifies",
          QString::fromLatin1(file.toPercentEncoding()));
    if (verified)
        check(verified->trustedComment == kComment, "the trusted comment reads back as signed");
}

void signMode(fuzz::Input &input) {
    const QByteArray comment = input.line();
    const QByteArray options = input.line();
    QByteArray message = input.rest();
    quint64 position = 0;
    for (const char c : options) {
        if (c >= '0' && c <= '9')
            position = position * 10 + quint64(c - '0');
        position %= 1u << 20;
    }
    const auto has = [&](char option) { return options.contains(option); };

    static const Key impostor = makeKey(0x52, 0xA7);
    static const Key stranger = makeKey(0x53, 0x3C);
    const Key &key = has('u') ? stranger : has('k') ? impostor : pinnedKey();
    Parts parts = signParts(message, comment, key, has('l'));
    bool verifies = !has('u') && !has('k');

    if (has('m')) {
        if (message.isEmpty())
            message = "x";
        else
            message[qsizetype(position % quint64(message.size()))] ^= char(1 << (position % 8));
        verifies = false;
    }
    if (has('s')) {
        parts.signature[position % 64] ^= std::uint8_t(1 << (position % 8));
        verifies = false;
    }
    if (has('g')) {
        parts.global[position % 64] ^= std::uint8_t(1 << (position % 8));
        verifies = false;
    }
    if (has('c') && !parts.trustedComment.isEmpty()) {
        parts.trustedComment[qsizetype(position % quint64(parts.trustedComment.size()))] ^= char(1 << (position % 8));
        verifies = false;
    }
    const QByteArray file = fileOf(parts, has('r') ? "\r\n" : "\n");
    // Text a line end would cut, and a comment ending in "\r" that the reader takes for part of
    // a line end, is not what was signed.
    if (comment.contains('\n') || (comment.endsWith('\r') && !has('r')) || file.size() > minisign::maxSignatureFileSize)
        verifies = false;

    const std::optional<minisign::Signature> verified = verifiedBy(file, message);
    check(verified.has_value() == verifies, verifies ? "a signature made by the pinned key verifies" : "a changed or foreign signature never verifies",
          QString::fromLatin1(file.toPercentEncoding()));
    if (verified) {
        check(verified->trustedComment == comment, "the trusted comment reads back as signed");
        check(verified->algorithm == (has('l') ? minisign::Algorithm::legacy : minisign::Algorithm::prehashed),
              "the form reads back as signed");
        checkStamp(verified->trustedComment);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (sodium_init() < 0)
        quendra::fuzz::fail("libsodium cannot start");
    fuzz::Input input(data, size);
    const QByteArray all = input.rest();
    if (all.startsWith('F')) {
        fileMode(all.mid(1));
        return 0;
    }
    fuzz::Input fields(reinterpret_cast<const std::uint8_t *>(all.constData()) + (all.isEmpty() ? 0 : 1),
                       std::size_t(all.isEmpty() ? 0 : all.size() - 1));
    signMode(fields);
    return 0;
}
