#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace quendra::platform {

// SHA-256 (FIPS 180-4) of a byte sequence given in pieces, by the system's crypto library, which
// uses the CPU's SHA instructions where there are any (libcrypto on Linux, CNG on Windows).
class Sha256 {
public:
    Sha256();
    ~Sha256();

    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView bytes);

    // Lower-case hexadecimal digest of every byte added so far. Ends the computation: add no
    // more afterwards.
    QString hexDigest();

    struct State;

private:
    std::unique_ptr<State> d;
};

}  // namespace quendra::platform
