#pragma once

#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace quendra::http {

// The most a catalog, a release manifest or an account answer may hold. Far more than any real
// document; a longer body fails its request like a malformed one.
inline constexpr qint64 documentLimit = 4 << 20;
// The most an icon may hold.
inline constexpr qint64 iconLimit = 1 << 20;

// A new HTTP client for one owner. It never stores a cookie and never sends one.
std::unique_ptr<QNetworkAccessManager> newClient();

// True for http and https addresses, the only ones the hub fetches or opens: a file:, data: or
// UNC address in a catalog must never read a local file or start a program.
bool isWebUrl(const QUrl &url);
bool isWebUrl(const QString &url);

// Aborts `reply` (with QNetworkReply::OperationCanceledError) as soon as it announces or
// delivers a body of more than `limit` bytes, so an endless answer costs no more memory than
// that. bodyTooLarge() tells such an end from others.
void limitBody(QNetworkReply *reply, qint64 limit);
bool bodyTooLarge(const QNetworkReply &reply);

}  // namespace quendra::http
