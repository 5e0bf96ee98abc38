#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How the hub and quendra-core-keyring, the program that reaches the secret store for it on
// Linux, talk:
//
//   quendra-core-keyring read|write|remove SERVICE NAME
//
// `write` takes the secret as UTF-8 from standard input, to its end; `read` answers with the
// secret as UTF-8 on standard output. The exit code says how it went; after a store failure the
// store's own reason is on standard error, as UTF-8. Nothing else is ever printed.
namespace quendra::keyring_helper {

inline constexpr char programName[] = "quendra-core-keyring";

inline constexpr int exitDone = 0;
// Kept apart from 1 and 2, which any program may end with, so that a stray program is not taken
// for an answer.
inline constexpr int exitNotFound = 3;
inline constexpr int exitStoreFailed = 4;
inline constexpr int exitUsage = 64;

// The text the bytes hold, or nullopt when they are not exactly UTF-8 (every byte is checked:
// Qt would replace what it cannot decode and go on).
inline std::optional<QString> fromStrictUtf8(const QByteArray &bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

}  // namespace quendra::keyring_helper
