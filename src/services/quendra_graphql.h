#pragma once

#include "core/errors.h"
#include "models/json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quendra {

// A failure the account API reported, with a message fit to show to the user.
class QuendraGraphqlException : public Error {
public:
    using Error::Error;
};

// The client of the Rizavuradir account API. Every call is self-contained: it sends no
// credential and keeps nothing between calls.
class QuendraGraphql {
public:
    // The client of the endpoint the hub was built against.
    static QuendraGraphql &instance();

    // A call that hears nothing from the endpoint for `stallLimit` fails.
    explicit QuendraGraphql(QUrl endpoint, std::chrono::milliseconds stallLimit = std::chrono::seconds(30));

    QuendraGraphql(const QuendraGraphql &) = delete;
    QuendraGraphql &operator=(const QuendraGraphql &) = delete;

    const QUrl &endpoint() const { return m_endpoint; }
    std::chrono::milliseconds stallLimit() const { return m_stallLimit; }
    // True when the build carries an endpoint to talk to.
    bool isConfigured() const;

    // Posts the document with its variables and yields the answer's "data" object. Throws
    // QuendraGraphqlException for an answer that reports a failure, HttpError when the exchange
    // itself fails (it stalled, the site or the proxy could not be reached) and JsonParseError for
    // a body that is not JSON.
    QCoro::Task<Json> query(QString document, Json variables) const;

private:
    QUrl m_endpoint;
    std::chrono::milliseconds m_stallLimit;
};

namespace detail {

// The request body: a JSON object with "query" then "variables".
QByteArray graphqlRequestBody(const QString &document, const Json &variables);

// Judges an answer of the account API: yields its "data" object or throws.
Json judgeGraphqlAnswer(int status, const QByteArray &body, const QString &contentType);

}  // namespace detail

}  // namespace quendra
