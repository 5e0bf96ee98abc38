#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quendra::http {

// The most a catalog, a release manifest or an account answer may hold. Far more than any real
// document; a longer body fails its request like a malformed one.
inline constexpr qint64 documentLimit = 4 << 20;
// The most an icon may hold.
inline constexpr qint64 iconLimit = 1 << 20;

// A new HTTP client for one owner. It never stores a cookie and never sends one, and it reaches
// every address through the proxy the system's configuration names for it (on Windows the
// WinHTTP and Internet Options settings with their PAC scripts and automatic detection, on Linux
// http_proxy, https_proxy and no_proxy), https through a CONNECT tunnel.
std::unique_ptr<QNetworkAccessManager> newClient();

// True for http and https addresses, the only ones the hub fetches or opens: a file:, data: or
// UNC address in a catalog must never read a local file or start a program.
bool isWebUrl(const QUrl &url);
bool isWebUrl(const QString &url);

// True for https addresses, and for plain http to this machine's loopback interface, which
// nobody on the network can read or change (the local stand-in of the vendor site).
bool isSecureOrigin(const QUrl &url);

// Notes every redirect `reply` follows, so cameSecurely() can tell whether the request and each
// address it was sent on to were secure origins.
void trackOrigin(QNetworkReply *reply);
bool cameSecurely(const QNetworkReply &reply);

// Aborts `reply` (with QNetworkReply::OperationCanceledError) as soon as it announces or
// delivers a body of more than `limit` bytes, so an endless answer costs no more memory than
// that. bodyTooLarge() tells such an end from others.
void limitBody(QNetworkReply *reply, qint64 limit);
bool bodyTooLarge(const QNetworkReply &reply);

// Aborts `reply` (with QNetworkReply::OperationCanceledError) when `limit` passes without a byte
// sent or received, so a silent server or network cannot hold a transfer forever. stalled() tells
// such an end from others.
void stopWhenSilent(QNetworkReply *reply, std::chrono::milliseconds limit);
bool stalled(const QNetworkReply &reply);

// "1 second", "30 seconds", "300 ms": a time limit as a message names it.
QString durationText(std::chrono::milliseconds duration);

// For a reply that failed at the proxy the system's configuration chose for it, a message that
// names the proxy ("host:port") and what went wrong: it refused or closed the connection, asks
// for credentials the hub does not have (a 407 answer), was not found or did not answer. Null
// for any other end, an answer of the site itself included.
std::optional<QString> proxyFailure(const QNetworkReply &reply);

}  // namespace quendra::http
