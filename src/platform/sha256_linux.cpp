#include "platform/sha256.h"

#include "core/errors.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace quendra::platform {

namespace {

[[noreturn]] void fail() { throw Error(QStringLiteral("The SHA-256 digest could not be computed.")); }

struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : d(std::make_unique<State>()) {
    if (!d->context || EVP_DigestInit_ex(d->context.get(), EVP_sha256(), nullptr) != 1)
        fail();
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes) {
    if (!bytes.isEmpty() && EVP_DigestUpdate(d->context.get(), bytes.data(), size_t(bytes.size())) != 1)
        fail();
}

QString Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->context.get(), digest, &length) != 1)
        fail();
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char *>(digest), length).toHex());
}

}  // namespace quendra::platform
