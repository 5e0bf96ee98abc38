#include "core/errors.h"
#include "models/json.h"

#include <QTest>

using namespace quendra;

class JsonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsIntegersApartFromOtherNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("integer");
        QTest::newRow("3") << "3" << true;
        QTest::newRow("-0") << "-0" << true;
        QTest::newRow("int64 max") << "9223372036854775807" << true;
        QTest::newRow("beyond int64") << "9223372036854775808" << false;
        QTest::newRow("3.0") << "3.0" << false;
        QTest::newRow("3e0") << "3e0" << false;
        QTest::newRow("3E+2") << "3E+2" << false;
        QTest::newRow("1.5") << "1.5" << false;
    }
    void keepsIntegersApartFromOtherNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, integer);
        const JsonValue value = json::parse(text);
        QVERIFY(value.isNumber());
        QCOMPARE(value.isInteger(), integer);
    }

    void rejectsWhatIsNotJson_data() {
        QTest::addColumn<QString>("text");
        for (const char *bad : {"", " ", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "NaN", "'a'",
                                "\"a", "\"\\x\"", "\"\\u12\"", "tru", "{\"a\" 1}", "[1 2]", "{} {}", "\"a\tb\"",
                                "<html></html>"}) {
            QTest::newRow(bad) << QString::fromUtf8(bad);
        }
    }
    void rejectsWhatIsNotJson() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(JsonParseError, json::parse(text));
    }

    void refusesDeepNestingWithoutCrashing() {
        const QString deep = QString(100000, u'[') + QString(100000, u']');
        QVERIFY_THROWS_EXCEPTION(JsonParseError, json::parse(deep));
        QVERIFY(json::parse(QString(200, u'[') + QString(200, u']')).isArray());
    }

    void readsStringsAndEscapes() {
        const JsonValue v = json::parse(QStringLiteral("[\"a\\\"b\\\\c\\/\\n\", \"\\u00e9\\ud83d\\ude00\", \"Zürich\"]"));
        QCOMPARE(v.toArray().at(0).toString(), QStringLiteral("a\"b\\c/\n"));
        QCOMPARE(v.toArray().at(1).toString(), QString::fromUtf8("\u00e9\U0001F600"));
        QCOMPARE(v.toArray().at(2).toString(), QString::fromUtf8("Zürich"));
    }

    void objectsKeepOrderAndLastValue() {
        const JsonObject o = json::parseObject(QStringLiteral(R"({"query":"q","variables":{"b":1,"a":2},"query":"r"})"));
        QCOMPARE(o.keys(), QStringList({"query", "variables"}));
        QCOMPARE(o.value("query").toString(), "r");
        QCOMPARE(o.value("variables").toObject().keys(), QStringList({"b", "a"}));
        QVERIFY(o.value("missing").isNull());
    }

    void writesBackWhatItReads() {
        const QString text = QStringLiteral("{\"s\":\"a\\\"\\n\\u0001é😀\",\"i\":-12,\"d\":1.5,\"b\":true,\"n\":null,\"a\":[1,{}]}");
        const JsonValue value = json::parse(text);
        QCOMPARE(json::parse(QString::fromUtf8(value.toJson())), value);
        QCOMPARE(JsonValue(QStringLiteral("x\ty")).toJson(), QByteArray(R"("x\ty")"));
    }

    void topLevelMustBeAnObject() {
        QVERIFY_THROWS_EXCEPTION(FormatError, json::parseObject(u"[]"));
        QVERIFY_THROWS_EXCEPTION(FormatError, json::parseObject(u"\"a\""));
    }

    void decodesBodiesByContentType_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        const QByteArray utf8 = QByteArray("\xc3\xa9");
        QTest::newRow("json without charset is UTF-8") << utf8 << "application/json" << QString::fromUtf8("é");
        QTest::newRow("json charset latin1") << QByteArray("\xe9") << "application/json; charset=ISO-8859-1" << QString::fromUtf8("é");
        QTest::newRow("quoted charset") << utf8 << "text/plain; charset=\"utf-8\"" << QString::fromUtf8("é");
        QTest::newRow("text without charset is Latin-1") << utf8 << "text/plain" << QString::fromLatin1("\xc3\xa9");
        QTest::newRow("no content type is Latin-1") << utf8 << "" << QString::fromLatin1("\xc3\xa9");
        QTest::newRow("unknown charset is Latin-1") << utf8 << "application/json; charset=x-unknown" << QString::fromLatin1("\xc3\xa9");
        QTest::newRow("media type letter case") << utf8 << "Application/JSON" << QString::fromUtf8("é");
    }
    void decodesBodiesByContentType() {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, expected);
        QCOMPARE(json::decodeBody(body, contentType), expected);
    }
};

QTEST_GUILESS_MAIN(JsonTest)
#include "tst_json.moc"
