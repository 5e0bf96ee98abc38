/*
 * Checks the GraphQL client against local servers: what one query() puts on the wire, and how each
 * kind of answer ends the call. A good answer yields its data object, a refused one throws
 * QuendraGraphqlException, an unreadable body throws JsonParseError, and a refused or silent
 * connection throws HttpError. The judging is driven by a table whose rows name the expected
 * ending, and judgesTheAnswer() compares that name with the way the call really ended. The rows
 * also pin the order of the checks: JSON first, then an object at the top, the status, the errors
 * and last the data.
 */
#include "core/errors.h"
#include "models/json.h"
#include "services/quendra_graphql.h"
#include "support/tiny_http_server.h"
#include "support/vendor_site.h"
#include "support/await_task.h"

#include <QTcpServer>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

using namespace quendra;
using quendra::test::TinyHttpServer;
using quendra::test::VendorSite;
using quendra::test::awaitTask;

class QuendraGraphqlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsOnePostWithExactlyTheDocumentAndVariables();
    void judgesTheAnswer_data();
    void judgesTheAnswer();
    void connectionFailureIsTheHttpClientsError();
    void silentServiceEndsTheCall_data();
    void silentServiceEndsTheCall();
};

// Sends one query with awkward content and compares the recorded request piece by piece, so
// anything the client adds, drops or rewrites shows up.
void QuendraGraphqlTest::sendsOnePostWithExactlyTheDocumentAndVariables() {
    TinyHttpServer server;
    server.setResponse(QStringLiteral("/api/core/graphql"), {200, "application/json", R"({"data":{"ping":true}})"});
    QuendraGraphql client(QUrl(server.url() + QStringLiteral("/api/core/graphql")));

    // Blanks and line breaks around the document are part of it and must arrive unchanged.
    const QString document = QStringLiteral("\n  mutation Login($email: String!) { login(email: $email) { accessToken } }\t\n");
    Json variables = Json::object();
    // The blanks and the accented letter show that a text variable is neither trimmed nor damaged
    // on its way through UTF-8.
    variables["email"] = json::utf8(QStringLiteral(" caf\u00e9@example.com "));
    // Must arrive as a number; the comparison of the whole variables object at the end would fail
    // for the text "3".
    variables["count"] = 3;
    const Json data = awaitTask(client.query(document, variables));
    // query() returns what is inside "data", not the whole answer.
    QVERIFY(data.at("ping") == Json(true));

    QCOMPARE(server.received().size(), 1);
    const auto &request = server.received().constFirst();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/api/core/graphql"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    // The client must not attach credentials of any of these kinds. The header's name is passed as
    // the message, so a failure tells which one was there.
    for (const char *credential : {"Authorization", "Cookie", "X-Api-Key"})
        QVERIFY2(!request.hasHeader(credential), credential);

    const Json body = json::parseObject(QString::fromUtf8(request.body));
    QStringList keys;
    for (const auto &[key, value] : body.items())
        keys << QString::fromStdString(key);
    // Comparing the full list of keys also catches a member the client might add beside these two.
    QCOMPARE(keys, QStringList({QStringLiteral("query"), QStringLiteral("variables")}));
    QCOMPARE(json::optionalString(body, "query").value(), document);
    QVERIFY(body.at("variables") == variables);
}

void QuendraGraphqlTest::judgesTheAnswer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // "data": the data object yielded (compact JSON); "message": a QuendraGraphqlException's
    // message; "notJson": the JSON reader's own error.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("expected");

    const QByteArray json = "application/json";
    const QString data = QStringLiteral("data"), message = QStringLiteral("message"), notJson = QStringLiteral("notJson");

    QTest::newRow("data with a null result is the caller's business")
        << 200 << json << QByteArray(R"({"data":{"login":null}})") << data << QStringLiteral(R"({"login":null})");
    QTest::newRow("401 with an error text")
        << 401 << json << QByteArray(R"({"error":"Incorrect email or password."})") << message
        << QStringLiteral("Incorrect email or password.");
    QTest::newRow("401 with an empty error text")
        << 401 << json << QByteArray(R"({"error":""})") << message << QStringLiteral("");
    // Only a member called "error" is used as the text; "message" at this level is ignored and the
    // status fills in.
    QTest::newRow("500 without error")
        << 500 << json << QByteArray(R"({"message":"boom"})") << message << QStringLiteral("Request failed (500)");
    // The error has to be a text. A number is passed over, so the message falls back to the
    // status.
    QTest::newRow("404 with a numeric error")
        << 404 << json << QByteArray(R"({"error":404})") << message << QStringLiteral("Request failed (404)");
    // From 400 on the errors list is not looked at: the result is "Request failed (400)" and not
    // "Bad query".
    QTest::newRow("400 with errors: the status comes first")
        << 400 << json << QByteArray(R"({"errors":[{"message":"Bad query"}],"data":{"x":1}})") << message
        << QStringLiteral("Request failed (400)");
    // The body is parsed before the status is judged, so this ends as a parse error and not as
    // "Request failed (500)".
    QTest::newRow("500 with an HTML page")
        << 500 << QByteArray("text/html") << QByteArray("<html><body>Internal error</body></html>") << notJson << QString();
    QTest::newRow("200 with plain text")
        << 200 << QByteArray("text/plain") << QByteArray("OK") << notJson << QString();
    QTest::newRow("200 with an array")
        << 200 << json << QByteArray("[]") << message << QStringLiteral("Invalid GraphQL response");
    // The shape is checked before the status too, otherwise this would read "Request failed
    // (401)".
    QTest::newRow("401 with an array")
        << 401 << json << QByteArray(R"(["Unauthorized"])") << message << QStringLiteral("Invalid GraphQL response");
    // A single error is enough to refuse the answer, even with usable data beside it.
    QTest::newRow("errors joined even beside data")
        << 200 << json << QByteArray(R"({"errors":[{"message":"A"},{"message":"B"}],"data":{"x":1}})") << message
        << QStringLiteral("A \u00B7 B");
    QTest::newRow("error without message")
        << 200 << json << QByteArray(R"({"errors":[{"path":["login"]}]})") << message << QStringLiteral("GraphQL error");
    QTest::newRow("error with a null message")
        << 200 << json << QByteArray(R"({"errors":[{"message":null}]})") << message << QStringLiteral("GraphQL error");
    QTest::newRow("plain text error element")
        << 200 << json << QByteArray(R"({"errors":["Boom"]})") << message << QStringLiteral("Boom");
    // Goes through the list in order: "A" from its message, nothing from the element with only
    // locations, "B" as it stands, then 7 and 12 written out as text. The general "GraphQL error"
    // appears only when no element gives a text, as in the rows above.
    QTest::newRow("elements of every kind")
        << 200 << json << QByteArray(R"({"errors":[{"message":"A"},{"locations":[]},"B",7,{"message":12}]})")
        << message << QStringLiteral("A \u00B7 B \u00B7 7 \u00B7 12");
    // An empty list counts as no errors, so the data is returned.
    QTest::newRow("empty errors with data")
        << 200 << json << QByteArray(R"({"errors":[],"data":{"ok":true}})") << data << QStringLiteral(R"({"ok":true})");
    // Only an array counts as errors; with any other type the data decides.
    QTest::newRow("errors as an object is ignored")
        << 200 << json << QByteArray(R"({"errors":{"message":"x"},"data":{"ok":true}})") << data
        << QStringLiteral(R"({"ok":true})");
    // The data must be an object: null, an array and a missing member all end with the same
    // message.
    QTest::newRow("data null")
        << 200 << json << QByteArray(R"({"data":null})") << message << QStringLiteral("Missing GraphQL data");
    QTest::newRow("data an array")
        << 200 << json << QByteArray(R"({"data":[{"ok":true}]})") << message << QStringLiteral("Missing GraphQL data");
    QTest::newRow("data missing")
        << 200 << json << QByteArray(R"({})") << message << QStringLiteral("Missing GraphQL data");
    // Statuses the HTTP client does not take as redirects.
    QTest::newRow("3xx judged like 200")
        << 300 << json << QByteArray(R"({"data":{"ok":true}})") << data << QStringLiteral(R"({"ok":true})");
    // The last status whose body is still judged like that of a 200. One higher, and the status
    // itself would decide.
    QTest::newRow("399 with errors")
        << 399 << json << QByteArray(R"({"errors":["Moved"]})") << message << QStringLiteral("Moved");
    // The single byte E9 is an accented e in Latin-1 but not valid UTF-8 on its own, so the text
    // only comes out right if the charset in the content type is followed.
    QTest::newRow("Latin-1 by its charset")
        << 403 << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("{\"error\":\"Caf\xe9" "\"}")
        << message << QStringLiteral("Caf\u00e9");
    QTest::newRow("unknown charset read as Latin-1")
        << 403 << QByteArray("application/json; charset=x-quendra") << QByteArray("{\"error\":\"Caf\xe9" "\"}")
        << message << QStringLiteral("Caf\u00e9");
    // The same letter as the two bytes C3 A9, which would turn into two characters if they were
    // read as Latin-1.
    QTest::newRow("UTF-8 without a charset")
        << 403 << json << QByteArray("{\"error\":\"Caf\xc3\xa9" "\"}") << message << QStringLiteral("Caf\u00e9");
    // Past the 4 MiB any account answer may have, a well-formed answer fails like a malformed one.
    QTest::newRow("larger than 4 MiB") << 200 << json << QByteArray("{\"data\":{\"ok\":true}}").replace("{", "{" + QByteArray(4 << 20, ' '))
                                     << notJson << QString();
}

// Each way the call can end compares its own name with the row's outcome first, so a wrong ending
// fails there before the texts are compared. An HttpError is not expected in any row and is not
// caught.
void QuendraGraphqlTest::judgesTheAnswer() {
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    QFETCH(QString, expected);

    TinyHttpServer server;
    server.setResponse(QStringLiteral("/api/core/graphql"), {status, contentType, body});
    QuendraGraphql client(QUrl(server.url() + QStringLiteral("/api/core/graphql")));

    try {
        const Json data = awaitTask(client.query(QStringLiteral("{ ping }"), {}));
        QCOMPARE(QStringLiteral("data"), outcome);
        QCOMPARE(json::toText(data), expected);
    } catch (const QuendraGraphqlException &error) {
        QCOMPARE(QStringLiteral("message"), outcome);
        QCOMPARE(error.message(), expected);
    } catch (const JsonParseError &) {
        QCOMPARE(QStringLiteral("notJson"), outcome);
    }
    // Reached after all three endings: the client asks once and does not repeat a request that
    // failed.
    QCOMPARE(server.received().size(), 1);
}

void QuendraGraphqlTest::connectionFailureIsTheHttpClientsError() {
    // A port that was just free and now has nobody listening: the connection is refused.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The number has to be read before close(), since a
    // server that is not listening reports 0.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    QuendraGraphql client(QUrl(QStringLiteral("http://127.0.0.1:%1/api/core/graphql").arg(port)));
    // The failure keeps the type HttpError and is not turned into a QuendraGraphqlException, which
    // is kept for answers that did arrive.
    QVERIFY_THROWS_EXCEPTION(HttpError, awaitTask(client.query(QStringLiteral("{ ping }"), {})));
}

// The two rows fall silent at different points, before the first byte and in the middle of the
// body, and both must run into the same limit.
void QuendraGraphqlTest::silentServiceEndsTheCall_data() {
    QTest::addColumn<QString>("silence");
    QTest::newRow("no answer at all") << "delay";
    QTest::newRow("half an answer, then nothing") << "stall";
}

// A call that hears nothing for the stall limit ends with a message saying so, instead of a
// sign-in screen that waits forever. The hub's own limit is 30 seconds.
void QuendraGraphqlTest::silentServiceEndsTheCall() {
    QFETCH(QString, silence);
    // Checks the limit of the shared instance without waiting for it; the call below uses a client
    // with a much shorter one.
    QCOMPARE(QuendraGraphql::instance().stallLimit(), std::chrono::milliseconds(std::chrono::seconds(30)));
    // Declared outside the branch, so that the delaying server lives until the call has ended. It
    // stays empty in the "stall" row.
    std::unique_ptr<VendorSite> site;
    TinyHttpServer server;
    QString endpoint = server.url() + QStringLiteral("/api/core/graphql");
    if (silence == QLatin1String("delay")) {
        site = std::make_unique<VendorSite>();
        // The delay of 5000 ms is far longer than the 400 ms the client waits, so the limit has to
        // end the call before the answer comes.
        site->writeFile(QStringLiteral("_routes.json"), "{\"/api/core/graphql\": {\"delay\": 5000}}");
        endpoint = site->url() + QStringLiteral("/api/core/graphql");
    } else {
        server.setResponse(QStringLiteral("/api/core/graphql"),
                           {200, "application/json", "{\"data\": {\"ping\": true}}", TinyHttpServer::Response::Body::stall});
    }
    QuendraGraphql client{QUrl(endpoint), std::chrono::milliseconds(400)};
    try {
        awaitTask(client.query(QStringLiteral("{ ping }"), {}));
        QFAIL("the call did not fail");
    } catch (const HttpError &error) {
        // The number in the message is the limit given to this client, here 400 ms, and both kinds
        // of silence give the same text.
        QCOMPARE(error.message(), QStringLiteral("The account service did not answer for 400 ms. Check your internet "
                                                 "connection, then try again."));
    }
}

// Supplies main() with a QCoreApplication, whose event loop drives the sockets and the timeout.
QTEST_GUILESS_MAIN(QuendraGraphqlTest)
#include "tst_quendra_graphql.moc"
