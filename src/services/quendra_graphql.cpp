#include "services/quendra_graphql.h"

#include "core/site.h"
#include "platform/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace quendra {

QuendraGraphql &QuendraGraphql::instance() {
    static QuendraGraphql client(QUrl(site::vendorSiteUrl() + QStringLiteral("/api/core/graphql")));
    return client;
}

QuendraGraphql::QuendraGraphql(QUrl endpoint) : m_endpoint(std::move(endpoint)) {}

bool QuendraGraphql::isConfigured() const {
    return m_endpoint.isValid() && !m_endpoint.host().isEmpty();
}

QCoro::Task<JsonObject> QuendraGraphql::query(QString document, JsonObject variables) const {
    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");

    // A client of its own for this call, closed when the call ends however it ends.
    const std::unique_ptr<QNetworkAccessManager> network = http::newClient();
    std::unique_ptr<QNetworkReply> reply(network->post(request, detail::graphqlRequestBody(document, variables)));
    http::limitBody(reply.get(), http::documentLimit);
    co_await reply.get();

    if (http::bodyTooLarge(*reply))
        throw JsonParseError(QStringLiteral("The answer of the account service is too large to read."));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw HttpError(QStringLiteral("Could not reach %1: %2").arg(m_endpoint.host(), reply->errorString()),
                        m_endpoint);
    co_return detail::judgeGraphqlAnswer(status.toInt(), reply->readAll(),
                                         QString::fromLatin1(reply->rawHeader("Content-Type")));
}

namespace detail {

QByteArray graphqlRequestBody(const QString &document, const JsonObject &variables) {
    JsonObject body;
    body.insert(QStringLiteral("query"), document);
    body.insert(QStringLiteral("variables"), variables);
    return JsonValue(body).toJson();
}

JsonObject judgeGraphqlAnswer(int status, const QByteArray &body, const QString &contentType) {
    const JsonValue parsed = json::parse(json::decodeBody(body, contentType));
    if (!parsed.isObject())
        throw QuendraGraphqlException(QStringLiteral("Invalid GraphQL response"));
    const JsonObject &answer = parsed.toObject();

    if (status > 399) {
        const JsonValue error = answer.value(QStringLiteral("error"));
        if (error.isString())
            throw QuendraGraphqlException(error.toString());
        throw QuendraGraphqlException(QStringLiteral("Request failed (%1)").arg(status));
    }

    const JsonValue errors = answer.value(QStringLiteral("errors"));
    if (errors.isArray() && !errors.toArray().isEmpty()) {
        QStringList pieces;
        for (const JsonValue &element : errors.toArray()) {
            if (element.isObject()) {
                const JsonValue message = element.toObject().value(QStringLiteral("message"));
                if (!message.isNull())
                    pieces << message.toText();
            } else {
                pieces << element.toText();
            }
        }
        const QString joined = pieces.join(QStringLiteral(" \u00B7 "));
        throw QuendraGraphqlException(joined.isEmpty() ? QStringLiteral("GraphQL error") : joined);
    }

    const JsonValue data = answer.value(QStringLiteral("data"));
    if (!data.isObject())
        throw QuendraGraphqlException(QStringLiteral("Missing GraphQL data"));
    return data.toObject();
}

}  // namespace detail

}  // namespace quendra
