#include "platform/sha256.h"

#include "core/errors.h"

#include <QByteArray>

#include <windows.h>

#include <bcrypt.h>

namespace quendra::platform {

namespace {

constexpr ULONG kDigestSize = 32;
constexpr qsizetype kLargestPiece = qsizetype(1) << 30;

[[noreturn]] void fail() { throw Error(QStringLiteral("The SHA-256 digest could not be computed.")); }

bool succeeded(NTSTATUS status) { return status >= 0; }

// The algorithm provider is opened once for the program; every digest makes a hash object of it.
BCRYPT_ALG_HANDLE sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        return succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? handle : nullptr;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash)
            BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : d(std::make_unique<State>()) {
    const BCRYPT_ALG_HANDLE provider = sha256Provider();
    // Without an object buffer, CNG keeps the hash object itself.
    if (!provider || !succeeded(BCryptCreateHash(provider, &d->hash, nullptr, 0, nullptr, 0, 0)))
        fail();
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes) {
    // CNG takes a 32-bit length per call.
    const PUCHAR data = reinterpret_cast<PUCHAR>(const_cast<char *>(bytes.data()));
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype left = bytes.size() - done;
        const ULONG piece = ULONG(left < kLargestPiece ? left : kLargestPiece);
        if (!succeeded(BCryptHashData(d->hash, data + done, piece, 0)))
            fail();
        done += piece;
    }
}

QString Sha256::hexDigest() {
    unsigned char digest[kDigestSize];
    if (!succeeded(BCryptFinishHash(d->hash, digest, kDigestSize, 0)))
        fail();
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char *>(digest), kDigestSize).toHex());
}

}  // namespace quendra::platform
