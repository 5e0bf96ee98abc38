#include "services/quendra_graphql.h"

#include "core/site.h"
#include "platform/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace quendra {

QuendraGraphql &QuendraGraphql::instance() {
    static QuendraGraphql client(QUrl(site::vendorSiteUrl() + QStringLiteral("/api/core/graphql")));
    return client;
}

QuendraGraphql::QuendraGraphql(QUrl endpoint, std::chrono::milliseconds stallLimit)
    : m_endpoint(std::move(endpoint)), m_stallLimit(stallLimit) {}

bool QuendraGraphql::isConfigured() const {
    return m_endpoint.isValid() && !m_endpoint.host().isEmpty();
}

QCoro::Task<Json> QuendraGraphql::query(QString document, Json variables) const {
    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");

    // A client of its own for this call, closed when the call ends however it ends.
    const std::unique_ptr<QNetworkAccessManager> network = http::newClient();
    std::unique_ptr<QNetworkReply> reply(network->post(request, detail::graphqlRequestBody(document, variables)));
    http::limitBody(reply.get(), http::documentLimit);
    http::stopWhenSilent(reply.get(), m_stallLimit);
    co_await reply.get();

    if (http::bodyTooLarge(*reply))
        throw JsonParseError(QStringLiteral("The answer of the account service is too large to read."));
    if (http::stalled(*reply))
        throw HttpError(QStringLiteral("The account service did not answer for %1. Check your internet connection, then "
                                       "try again.")
                            .arg(http::durationText(m_stallLimit)),
                        m_endpoint);
    // A 407 is the proxy's answer, not the account service's.
    if (const std::optional<QString> failure = http::proxyFailure(*reply))
        throw HttpError(*failure, m_endpoint);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw HttpError(QStringLiteral("Could not reach %1: %2").arg(m_endpoint.host(), reply->errorString()),
                        m_endpoint);
    }
    co_return detail::judgeGraphqlAnswer(status.toInt(), reply->readAll(),
                                         QString::fromLatin1(reply->rawHeader("Content-Type")));
}

namespace detail {

QByteArray graphqlRequestBody(const QString &document, const Json &variables) {
    Json body = Json::object();
    body["query"] = json::utf8(document);
    body["variables"] = variables.is_null() ? Json::object() : variables;
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json judgeGraphqlAnswer(int status, const QByteArray &body, const QString &contentType) {
    Json answer = json::parse(json::decodeBody(body, contentType));
    if (!answer.is_object())
        throw QuendraGraphqlException(QStringLiteral("Invalid GraphQL response"));

    if (status > 399) {
        const Json *error = json::member(answer, "error");
        if (error && error->is_string())
            throw QuendraGraphqlException(json::toText(*error));
        throw QuendraGraphqlException(QStringLiteral("Request failed (%1)").arg(status));
    }

    const Json *errors = json::member(answer, "errors");
    if (errors && errors->is_array() && !errors->empty()) {
        QStringList pieces;
        for (const Json &element : *errors) {
            if (!element.is_object())
                pieces << json::toText(element);
            else if (const Json *message = json::member(element, "message"))
                pieces << json::toText(*message);
        }
        const QString joined = pieces.join(QStringLiteral(" \u00B7 "));
        throw QuendraGraphqlException(joined.isEmpty() ? QStringLiteral("GraphQL error") : joined);
    }

    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        throw QuendraGraphqlException(QStringLiteral("Missing GraphQL data"));
    return std::move(*data);
}

}  // namespace detail

}  // namespace quendra
