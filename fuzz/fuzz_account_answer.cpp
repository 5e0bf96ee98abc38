// An answer of the account API (first line: the HTTP status, second: Content-Type, then the
// body) -> its data object, or an error with one of the documented texts, or the JSON reader's
// error for a body that is not JSON. The judging rules are checked again here, written apart
// from the client, on the body as the rules of document_rules.h decode and read it.

#include "document_rules.h"
#include "fuzz_support.h"

#include "core/errors.h"
#include "models/json.h"
#include "services/quendra_graphql.h"

#include <nlohmann/json.hpp>

using namespace quendra;
using quendra::fuzz::check;
using quendra::fuzz::present;

namespace {

struct Judged {
    std::optional<Json> data;
    QString message;  // when there is no data
    bool notJson = false;
};

// Strings as themselves, anything else in compact JSON.
QString textForm(const Json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Judged expected(int status, const QByteArray &body, const QString &contentType) {
    const std::optional<Json> read = fuzz::jsonValue(fuzz::bodyText(body, contentType));
    if (!read)
        return {std::nullopt, {}, true};
    const Json &answer = *read;
    if (!answer.is_object())
        return {std::nullopt, QStringLiteral("Invalid GraphQL response")};
    if (status > 399) {
        const Json *error = present(answer, "error");
        if (error && error->is_string())
            return {std::nullopt, textForm(*error)};
        return {std::nullopt, QStringLiteral("Request failed (%1)").arg(status)};
    }
    if (const Json *errors = present(answer, "errors"); errors && errors->is_array() && !errors->empty()) {
        QStringList pieces;
        for (const Json &element : *errors) {
            if (!element.is_object())
                pieces.append(textForm(element));
            else if (const Json *message = present(element, "message"))
                pieces.append(textForm(*message));
        }
        const QString joined = pieces.join(QStringLiteral(" \u00B7 "));
        return {std::nullopt, joined.isEmpty() ? QStringLiteral("GraphQL error") : joined};
    }
    if (const Json *data = present(answer, "data"); data && data->is_object())
        return {*data, {}};
    return {std::nullopt, QStringLiteral("Missing GraphQL data")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    bool ok = false;
    const int status = input.line().trimmed().toInt(&ok);
    if (!ok || status < 100 || status > 599)
        return 0;
    const QString contentType = input.latin1Line();
    const QByteArray body = input.rest();

    const Judged want = expected(status, body, contentType);
    try {
        const Json got = detail::judgeGraphqlAnswer(status, body, contentType);
        check(want.data.has_value(), "an answer yields data only when it has a data object and no error",
              want.message);
        check(got.is_object() && got == *want.data, "the data object comes back unchanged");
    } catch (const QuendraGraphqlException &error) {
        check(!want.data && !want.notJson, "the answer is refused only by the rules", error.message());
        check(error.message() == want.message, "the refusal carries its documented text",
              error.message() + QStringLiteral(" instead of ") + want.message);
    } catch (const JsonParseError &) {
        check(want.notJson, "only a body that is not JSON gives the JSON reader's error");
    }
    return 0;
}
