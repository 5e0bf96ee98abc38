#include "platform/sha256.h"

#include "core/errors.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <dlfcn.h>

namespace quendra::platform {

namespace {

// libcrypto is loaded when the first digest is computed, not with the program: linked, its
// relocations and start-up alone keep about 1.4 MiB resident in a hub that may never download.
struct Crypto {
    decltype(&EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;

    bool complete() const { return contextNew && contextFree && sha256 && init && update && final; }
};

template <typename Function>
void resolve(void *library, Function &function, const char *name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
}

// Loaded once and kept for the life of the process; nullptr when the library or one of its
// functions is missing.
const Crypto *crypto() {
    static const Crypto *const loaded = [] () -> const Crypto * {
        void *library = dlopen(QUENDRA_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static Crypto functions;
        resolve(library, functions.contextNew, "EVP_MD_CTX_new");
        resolve(library, functions.contextFree, "EVP_MD_CTX_free");
        resolve(library, functions.sha256, "EVP_sha256");
        resolve(library, functions.init, "EVP_DigestInit_ex");
        resolve(library, functions.update, "EVP_DigestUpdate");
        resolve(library, functions.final, "EVP_DigestFinal_ex");
        return functions.complete() ? &functions : nullptr;
    }();
    return loaded;
}

[[noreturn]] void fail() { throw Error(QStringLiteral("The SHA-256 digest could not be computed.")); }

const Crypto &cryptoOrFail() {
    if (const Crypto *functions = crypto())
        return *functions;
    throw Error(QStringLiteral("The SHA-256 digest could not be computed: the system library %1 could not be loaded.")
                    .arg(QLatin1String(QUENDRA_LIBCRYPTO_SONAME)));
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { crypto()->contextFree(context); }
};

}  // namespace

struct Sha256::State {
    const Crypto &functions = cryptoOrFail();
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{functions.contextNew()};
};

Sha256::Sha256() : d(std::make_unique<State>()) {
    if (!d->context || d->functions.init(d->context.get(), d->functions.sha256(), nullptr) != 1)
        fail();
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes) {
    if (!bytes.isEmpty() && d->functions.update(d->context.get(), bytes.data(), size_t(bytes.size())) != 1)
        fail();
}

QString Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (d->functions.final(d->context.get(), digest, &length) != 1)
        fail();
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char *>(digest), length).toHex());
}

}  // namespace quendra::platform
