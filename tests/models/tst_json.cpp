/*
 * Checks the JSON layer: which texts parse, how numbers and surrogates outside the normal range
 * are read, how values are written back, how typed members are looked up, and how a response body
 * is decoded by its content type. Most tests feed text to json::parse or json::parseObject and
 * compare the value, the thrown error or the text from json::toText. Several go round in a circle,
 * parsing what was written and comparing it with the first value, so parser and writer must agree.
 * Two helpers collect the keys of an object and the text of a parse error; no state is shared
 * between tests.
 */
#include "core/errors.h"
#include "models/json.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace quendra;

namespace {

// Lists the keys in the order the object yields them, which lets a test tell insertion order from
// alphabetical order.
QStringList keys(const Json &object) {
    QStringList list;
    for (const auto &[key, value] : object.items())
        list << QString::fromStdString(key);
    return list;
}

// Gives a null text when parsing succeeds, so a row that expects a message then fails on the
// comparison. Exceptions other than JsonParseError pass through to the test.
QString parseErrorText(const QString &text) {
    try {
        json::parse(text);
    } catch (const JsonParseError &error) {
        return error.text();
    }
    return {};
}

}  // namespace

class JsonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsIntegersApartFromOtherNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("integer");
        QTest::newRow("3") << "3" << true;
        QTest::newRow("-0") << "-0" << true;
        QTest::newRow("int64 max") << "9223372036854775807" << true;
        QTest::newRow("int64 min") << "-9223372036854775808" << true;
        // One more than the largest signed 64-bit value. It would fit an unsigned one, but
        // integers here are limited to the signed range.
        QTest::newRow("beyond int64") << "9223372036854775808" << false;
        QTest::newRow("beyond uint64") << "18446744073709551616" << false;
        QTest::newRow("below int64") << "-9223372036854775809" << false;
        // Equal to 3 in value, but the fraction makes it a floating-point number; the same goes
        // for an exponent, as in 3e0.
        QTest::newRow("3.0") << "3.0" << false;
        QTest::newRow("3e0") << "3e0" << false;
        QTest::newRow("3E+2") << "3E+2" << false;
        QTest::newRow("1.5") << "1.5" << false;
    }
    void keepsIntegersApartFromOtherNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, integer);
        const Json value = json::parse(text);
        // Numbers that fail the integer test are still numbers: they parse without an error and
        // are refused only when an integer is asked for.
        QVERIFY(value.is_number());
        QCOMPARE(json::isInteger(value), integer);
        // Puts the same number into an object, because optionalInteger looks a member up by name.
        const Json object = json::parse(QStringLiteral(R"({"n":%1})").arg(text));
        if (integer)
            QCOMPARE(json::optionalInteger(object, "n").value(), text.toLongLong());
        else
            QVERIFY_THROWS_EXCEPTION(TypeError, json::optionalInteger(object, "n"));
    }

    void rejectsWhatIsNotJson_data() {
        QTest::addColumn<QString>("text");
        // Several texts pair a number too large for a double, or half a surrogate pair, with a
        // plain syntax error. Leniency towards such values must not let the broken text around
        // them through: "[1e400]" is read, "[1e400,]" is not.
        for (const char *bad : {"", " ", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "NaN", "'a'",
                                "\"a", "\"\\x\"", "\"\\u12\"", "tru", "{\"a\" 1}", "[1 2]", "{} {}", "\"a\tb\"",
                                "<html></html>", "{\"a\":1}/*c*/", "[1e400x]", "[1e400,]", "[01e400]", "[-]",
                                "[1e]", "\"\\ud800", "\"\\ud800\\u12\"", "[\"\\ud800\" 1]"}) {
            QTest::newRow(bad) << QString::fromUtf8(bad);
        }
        // A text Qt's decoders can hand over: a second byte order mark; a surrogate outside a text.
        QTest::newRow("byte order mark") << QString(QChar::ByteOrderMark) + QStringLiteral("{}");
        QTest::newRow("raw surrogate outside a text") << QStringLiteral("[") + QChar(0xD800) + QStringLiteral("]");
        // A NUL is no white space: nothing after a value, and never between values.
        QTest::newRow("NUL after the value") << QStringLiteral("{\"a\":1}") + QChar(0);
        // The brackets after the NUL would be an error of their own; the row makes sure that the
        // text is not cut at the NUL and accepted as {"a":1}.
        QTest::newRow("NUL and more text after the value") << QStringLiteral("{\"a\":1}") + QChar(0) + QStringLiteral("[[[");
        QTest::newRow("NUL before the value") << QString(QChar(0)) + QStringLiteral("{}");
    }
    void rejectsWhatIsNotJson() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(JsonParseError, json::parse(text));
    }

    // The user may read this text: it names the place and the fault, and never repeats what
    // the sender wrote.
    void parseErrorsAreShortAndReadable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("HTML") << "<html>Bad gateway</html>" << "Invalid JSON at byte 1: syntax error while parsing value - invalid literal";
        QTest::newRow("empty") << "" << "Invalid JSON at byte 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
        // The bracket, the quote and 100000 letters fill bytes 1 to 100002, so the missing quote
        // is reported at byte 100003. The long text itself does not appear in the message.
        QTest::newRow("unterminated long text") << QStringLiteral("[\"") + QString(100000, u'x')
                                                << "Invalid JSON at byte 100003: syntax error while parsing value - invalid string: missing closing quote";
        // The 300 brackets are also never closed, but the depth limit is what gets reported,
        // without a byte position.
        QTest::newRow("too deep") << QString(300, u'[') << "Invalid JSON: nesting deeper than 256 levels";
        QTest::newRow("NUL") << QStringLiteral("{}") + QChar(0) << "Invalid JSON: unescaped NUL character";
    }
    void parseErrorsAreShortAndReadable() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(parseErrorText(text), expected);
    }

    // Values other readers take do not cost the whole document: a number beyond the range of a
    // double reads as the largest double of its sign, an unpaired surrogate (escaped, or as Qt's
    // decoders hand it over) as U+FFFD. Everything else reads as it is.
    void readsValuesBeyondItsTypes_data() {
        // Holds a second JSON text that must parse to an equal value, so the expected result is
        // written as JSON as well.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sameAs");
        const QString largest = QStringLiteral("1.7976931348623157e308");
        QTest::newRow("1e400") << "[1e400]" << "[" + largest + "]";
        QTest::newRow("-1E+400") << "[-1E+400]" << "[-" + largest + "]";
        QTest::newRow("400 digits") << QStringLiteral("[1") + QString(400, u'0') + QStringLiteral("]") << "[" + largest + "]";
        // A 3 followed by 308 twos has 309 digits and is about 3.2e308, above the largest double
        // of about 1.8e308. The digits before the point count as much as an exponent does.
        QTest::newRow("309 digits, above the largest double") << QStringLiteral("[3") + QString(308, u'2') + QStringLiteral("]")
                                                          << "[" + largest + "]";
        // A 9 followed by 307 zeros is 9e307, still within range, so a long number must not be
        // replaced for its length alone.
        QTest::newRow("308 digits stay") << QStringLiteral("[9") + QString(307, u'0') + QStringLiteral("]") << "[9e307]";
        // Works out to 1e309, which is too large. In contrast, 1e308 would fit, so the exponent
        // cannot be judged apart from the digits.
        QTest::newRow("0.001e312") << "[0.001e312]" << "[" + largest + "]";
        // Too small is not too large: these become zero and must not be turned into the largest
        // double, although their exponents are just as long.
        QTest::newRow("tiny numbers stay 0") << "[1e-400, -0.0001e-330]" << "[0.0, -0.0]";
        QTest::newRow("largest double stays") << "[" + largest + "]" << "[" + largest + "]";
        // The number sits in a member nobody may ask for, and the version beside it must stay
        // readable.
        QTest::newRow("in an ignored member") << R"({"size": 1e400, "version": 3})" << R"({"size": )" + largest + R"(, "version": 3})";
        // (Plain literals: moc misreads a raw one holding a backslash before a quote.)
        QTest::newRow("number-like text stays text") << "[\"1e400\", \"\\\"1e400\"]" << "[\"1e400\", \"\\\"1e400\"]";
        QTest::newRow("escaped high surrogate alone") << R"(["\ud800"])" << R"(["\ufffd"])";
        QTest::newRow("escaped low surrogate alone") << R"(["\udc00x"])" << R"(["\ufffdx"])";
        // Only the unpaired half is replaced; the escape after it is read on its own and gives the
        // letter A.
        QTest::newRow("high surrogate before a letter") << R"(["\ud83d\u0041"])" << R"(["\ufffdA"])";
        // The first half has no partner and becomes U+FFFD, while the second pairs up with the low
        // surrogate after it.
        QTest::newRow("two high surrogates") << R"(["\ud83d\ud83d\ude00"])" << R"(["\ufffd\ud83d\ude00"])";
        QTest::newRow("a pair stays") << R"(["\ud83d\ude00"])" << QStringLiteral("[\"\U0001F600\"]");
        // The first backslash escapes the second, so ud800 is ordinary text and must stay
        // untouched.
        QTest::newRow("escaped backslash before u") << R"(["\\ud800"])" << R"(["\\ud800"])";
        QTest::newRow("in an ignored member's key") << R"({"\udfff": 1, "id": "a"})" << R"({"\ufffd": 1, "id": "a"})";
        QTest::newRow("raw unpaired surrogate") << QStringLiteral("[\"a") + QChar(0xD800) + QStringLiteral("\"]")
                                                << R"(["a\ufffd"])";
        QTest::newRow("raw unpaired low surrogate") << QStringLiteral("[\"") + QChar(0xDC00) + QStringLiteral("\"]")
                                                    << R"(["\ufffd"])";
    }
    void readsValuesBeyondItsTypes() {
        QFETCH(QString, text);
        QFETCH(QString, sameAs);
        const Json value = json::parse(text);
        // Prints the value that was read when the comparison fails, since a bare failed condition
        // would not show it.
        QVERIFY2(value == json::parse(sameAs), qPrintable(json::toText(value)));
        // What was read prints back and reads again as the same value.
        QVERIFY(json::parse(json::toText(value)) == value);
    }

    void refusesDeepNestingWithoutCrashing_data() {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        QTest::newRow("arrays") << "[" << "]";
        QTest::newRow("objects") << R"({"a":)" << "}";
        QTest::newRow("mixed") << R"([{"a":)" << "}]";
    }
    void refusesDeepNestingWithoutCrashing() {
        QFETCH(QString, open);
        QFETCH(QString, close);
        const auto nested = [&](int levels) {
            // One repeat of the mixed pattern opens two levels, so the wanted depth is divided by
            // the brackets in the pattern: 256 levels take 128 repeats of it, but 256 repeats of a
            // single bracket.
            const int pairs = levels / int(open.count(u'[') + open.count(u'{'));
            return open.repeated(pairs) + QStringLiteral("1") + close.repeated(pairs);
        };
        // Far deeper than the limit, so a parser that recursed once per level before checking
        // could run out of stack instead of throwing.
        QVERIFY_THROWS_EXCEPTION(JsonParseError, json::parse(nested(200000)));
        // 258 and not 257, because the mixed pattern adds two levels at a time: 257 / 2 rounds
        // down to 128 repeats, which is 256 levels and allowed.
        QVERIFY_THROWS_EXCEPTION(JsonParseError, json::parse(nested(258)));
        // As deep as allowed: copied, compared and written back like any other value.
        const Json deepest = json::parse(nested(256));
        const Json copy = deepest;
        QVERIFY(copy == deepest);
        QVERIFY(json::parse(json::toText(copy)) == deepest);
    }

    void readsStringsAndEscapes() {
        const Json v = json::parse(QStringLiteral("[\"a\\\"b\\\\c\\/\\n\", \"\\u00e9\\ud83d\\ude00\", \"Zürich\", \"a\\u0000b\"]"));
        QCOMPARE(json::toText(v.at(0)), QStringLiteral("a\"b\\c/\n"));
        QCOMPARE(json::toText(v.at(1)), QString::fromUtf8("\u00e9\U0001F600"));
        QCOMPARE(json::toText(v.at(2)), QString::fromUtf8("Zürich"));
        // The length 3 is needed: without it fromUtf16 would stop at the NUL and the expected text
        // would be just "a".
        QCOMPARE(json::toText(v.at(3)), QString::fromUtf16(u"a\u0000b", 3));
        // A member name with a NUL is not the name before it.
        const Json o = json::parse(QStringLiteral(R"({"i\u0000d":"x"})"));
        QVERIFY(!json::member(o, "i"));
        // The view is given its length for the same reason, as a plain literal would end at the
        // NUL and ask for "i".
        QCOMPARE(json::optionalString(o, std::string_view("i\0d", 3)).value(), "x");
    }

    void objectsKeepOrderAndLastValue() {
        // The name query comes twice. It keeps the place of its first appearance and takes the
        // value of its last, so the keys are query, variables and the value is "r".
        const Json o = json::parseObject(QStringLiteral(R"({"query":"q","variables":{"b":1,"a":2},"query":"r"})"));
        QCOMPARE(keys(o), QStringList({"query", "variables"}));
        QCOMPARE(json::optionalString(o, "query").value(), "r");
        // A sorted object would give a before b.
        QCOMPARE(keys(o.at("variables")), QStringList({"b", "a"}));
        QVERIFY(!json::member(o, "missing"));
    }

    void writesBackWhatItReads() {
        const QString text = QStringLiteral("{\"s\":\"a\\\"\\n\\u0001é😀\",\"i\":-12,\"d\":1.5,\"b\":true,\"n\":null,\"a\":[1,{}]}");
        const Json value = json::parse(text);
        QVERIFY(json::parse(json::toText(value)) == value);
        // Inside an array a text is written as JSON, with quotes and the tab escaped. The raw
        // literal on the right holds a backslash and a t, not a tab.
        QCOMPARE(json::toText(Json::array({json::utf8(QStringLiteral("x\ty"))})), QStringLiteral(R"(["x\ty"])"));
    }

    void textFormsAreShortest_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        // A text on its own comes out bare, without quotes; the array row below shows that the
        // same kind of value is quoted inside a container.
        QTest::newRow("text") << R"("a b")" << "a b";
        QTest::newRow("integer") << "-12" << "-12";
        QTest::newRow("0.1") << "0.1" << "0.1";
        // The writer uses at least two digits for the exponent, so the text differs from the input
        // while the value is the same.
        QTest::newRow("1.5e-7") << "1.5e-7" << "1.5e-07";
        // The fraction is kept, so the number does not turn into an integer when it is read again.
        QTest::newRow("3.0") << "3.0" << "3.0";
        QTest::newRow("true") << "true" << "true";
        QTest::newRow("null") << "null" << "null";
        QTest::newRow("array") << R"([0.1, "a", {"b": null}])" << R"([0.1,"a",{"b":null}])";
    }
    void textFormsAreShortest() {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(json::toText(json::parse(json)), text);
    }

    void typedMembers() {
        const Json o = json::parseObject(QStringLiteral(R"({"s":"x","b":false,"i":7,"o":{},"a":[],"n":null})"));
        QCOMPARE(json::optionalString(o, "s").value(), "x");
        // A member that is false is present: the optional holds a value, which is a different
        // answer from the empty one for an absent member.
        QCOMPARE(json::optionalBool(o, "b").value(), false);
        QCOMPARE(json::optionalInteger(o, "i").value(), qint64(7));
        QVERIFY(json::optionalObject(o, "o")->is_object());
        QVERIFY(json::optionalArray(o, "a")->is_array());
        // A null member and a missing one give the same empty result from each typed getter, so
        // callers cannot tell them apart this way.
        for (const char *absent : {"n", "missing"}) {
            QVERIFY(!json::optionalString(o, absent));
            QVERIFY(!json::optionalBool(o, absent));
            QVERIFY(!json::optionalInteger(o, absent));
            QVERIFY(!json::optionalObject(o, absent));
            QVERIFY(!json::optionalArray(o, absent));
        }
        // A wrong type is an error and not an absence, and there is no conversion: the number 7 is
        // not offered as "7".
        QVERIFY_THROWS_EXCEPTION(TypeError, json::optionalString(o, "i"));
        QVERIFY_THROWS_EXCEPTION(TypeError, json::optionalBool(o, "s"));
        QVERIFY_THROWS_EXCEPTION(TypeError, json::optionalInteger(o, "b"));
        QVERIFY_THROWS_EXCEPTION(TypeError, json::optionalObject(o, "a"));
        QVERIFY_THROWS_EXCEPTION(TypeError, json::optionalArray(o, "o"));
        // That it throws is checked above; this block looks at the message, which names the member
        // and the wanted type.
        try {
            json::optionalString(o, "i");
        } catch (const TypeError &error) {
            QCOMPARE(error.message(), "Member \"i\" must be a string.");
        }
        // Only objects have members.
        QVERIFY(!json::member(json::parse(u"[1]"), "0"));
    }

    void topLevelMustBeAnObject() {
        // The text is valid JSON, so the refusal is a FormatError about its shape and not about
        // its syntax.
        QVERIFY_THROWS_EXCEPTION(FormatError, json::parseObject(u"[]"));
        QVERIFY_THROWS_EXCEPTION(FormatError, json::parseObject(u"\"a\""));
    }

    void decodesBodiesByContentType_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        // Two bytes that make one é in UTF-8 but two characters in Latin-1, so the decoded text
        // shows which of the two was used.
        const QByteArray utf8 = QByteArray("\xc3\xa9");
        QTest::newRow("json without charset is UTF-8") << utf8 << "application/json" << QString::fromUtf8("é");
        // A lone 0xE9 is é in Latin-1 and incomplete in UTF-8, so this row passes only if the
        // named charset beats the UTF-8 default for JSON.
        QTest::newRow("json charset latin1") << QByteArray("\xe9") << "application/json; charset=ISO-8859-1" << QString::fromUtf8("é");
        QTest::newRow("quoted charset") << utf8 << "text/plain; charset=\"utf-8\"" << QString::fromUtf8("é");
        QTest::newRow("text without charset is Latin-1") << utf8 << "text/plain" << QString::fromLatin1("\xc3\xa9");
        QTest::newRow("no content type is Latin-1") << utf8 << "" << QString::fromLatin1("\xc3\xa9");
        // An unknown name falls back to Latin-1 even for JSON; the UTF-8 default applies when no
        // charset is named at all.
        QTest::newRow("unknown charset is Latin-1") << utf8 << "application/json; charset=x-unknown" << QString::fromLatin1("\xc3\xa9");
        QTest::newRow("media type letter case") << utf8 << "Application/JSON" << QString::fromUtf8("é");
        // HTTP's quoted-string: its ";" and "=" belong to the value, a backslash escapes.
        QTest::newRow("a quoted value before the charset holds a semicolon")
            << utf8 << "application/json; note=\"a;charset=x-unknown\"; charset=utf-8" << QString::fromUtf8("é");
        // With the quoted part set aside no charset is left, so the JSON default of UTF-8 applies.
        // Splitting at each semicolon would find latin1 instead.
        QTest::newRow("a quoted value that looks like a charset is no charset")
            << utf8 << "application/json; note=\"a;charset=latin1\"" << QString::fromUtf8("é");
        // If the escaped quote closed the value, charset=latin1 would be found first and the body
        // would decode to two characters.
        QTest::newRow("an escaped quote does not end a quoted value")
            << utf8 << "text/plain; note=\"a\\\";charset=latin1\"; charset=utf-8" << QString::fromUtf8("é");
        QTest::newRow("a quoted charset left open") << utf8 << "text/plain; charset=\"utf-8" << QString::fromUtf8("é");
        // The stray x must neither join the charset name, which would make it unknown, nor stop
        // the reading.
        QTest::newRow("text after a closing quote is dropped")
            << utf8 << "text/plain; charset=\"utf-8\"x; y=z" << QString::fromUtf8("é");
        QTest::newRow("a parameter without a value is passed over")
            << utf8 << "text/plain; charset; charset=utf-8" << QString::fromUtf8("é");
        // A whole body: a character cut short at the end is no character, whichever way UTF-8 is named.
        for (const char *type : {"application/json", "application/json; charset=utf-8", "text/plain; charset=UTF-8"})
            QTest::addRow("a character cut short at the end, %s", type)
                << QByteArray("{}\xf0") << type << QStringLiteral("{}\uFFFD");
        // With latin1 taken instead, the two bytes would decode to two characters and the
        // comparison would fail.
        QTest::newRow("the first charset counts")
            << utf8 << "text/plain; charset=utf-8; charset=latin1" << QString::fromUtf8("é");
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
