#include "platform/notification_clicks.h"
#include "platform/toast_document.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <QtTest>

using namespace quendra;

// Routing of notification clicks by identifier (what the Windows notifier does with toast and
// balloon clicks), and the toast document built from hostile texts.
class NotificationClicksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachClickRunsThatNotificationsHandler();
    void forgottenAndUnknownNotificationsRunNothing();
    void handlerMayShowAndForgetWhileItRuns();
    void toastDocumentKeepsTextsAsText_data();
    void toastDocumentKeepsTextsAsText();
};

void NotificationClicksTest::eachClickRunsThatNotificationsHandler() {
    NotificationClicks clicks;
    QStringList ran;
    for (const QString &id : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
        clicks.add(id, [&ran, id] { ran << id; });
    clicks.add(QStringLiteral("no handler"), {});
    QCOMPARE(clicks.size(), 3);

    // An older notification clicked after newer ones were shown reaches its own handler.
    QVERIFY(clicks.click(QStringLiteral("first")));
    QVERIFY(clicks.click(QStringLiteral("third")));
    QVERIFY(clicks.click(QStringLiteral("second")));
    QVERIFY(clicks.click(QStringLiteral("first")));
    QCOMPARE(ran, (QStringList{"first", "third", "second", "first"}));
    QVERIFY(!clicks.click(QStringLiteral("no handler")));
}

void NotificationClicksTest::forgottenAndUnknownNotificationsRunNothing() {
    NotificationClicks clicks;
    int runs = 0;
    clicks.add(QStringLiteral("a"), [&runs] { ++runs; });
    clicks.add(QStringLiteral("b"), [&runs] { runs += 100; });
    clicks.forget(QStringLiteral("a"));
    QVERIFY(!clicks.contains(QStringLiteral("a")));
    QVERIFY(!clicks.click(QStringLiteral("a")));
    QVERIFY(!clicks.click(QString()));
    QVERIFY(!clicks.click(QStringLiteral("B")));
    QCOMPARE(runs, 0);
    // The same identifier shown again takes the new handler.
    clicks.add(QStringLiteral("b"), [&runs] { runs += 1; });
    QVERIFY(clicks.click(QStringLiteral("b")));
    QCOMPARE(runs, 1);
}

void NotificationClicksTest::handlerMayShowAndForgetWhileItRuns() {
    NotificationClicks clicks;
    QStringList ran;
    clicks.add(QStringLiteral("self-update"), [&] {
        ran << QStringLiteral("self-update");
        clicks.forget(QStringLiteral("self-update"));
        for (int i = 0; i < 64; ++i)
            clicks.add(QStringLiteral("later %1").arg(i), [&ran, i] { ran << QStringLiteral("later %1").arg(i); });
    });
    QVERIFY(clicks.click(QStringLiteral("self-update")));
    QVERIFY(!clicks.contains(QStringLiteral("self-update")));
    QVERIFY(clicks.click(QStringLiteral("later 63")));
    QCOMPARE(ran, (QStringList{"self-update", "later 63"}));
}

void NotificationClicksTest::toastDocumentKeepsTextsAsText_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::newRow("plain") << QStringLiteral("Brevanta update available")
                           << QStringLiteral("Version 2.1.0 is ready to install in Quendra Core.");
    QTest::newRow("markup") << QStringLiteral("</text><image src=\"file:///C:/x.png\"/><text>")
                            << QStringLiteral("a & b <b>c</b> \"d\" 'e' ]]> <!-- f -->");
    QTest::newRow("characters XML cannot carry")
        << QStringLiteral("bell\u0007 nul") + QChar(0) + QStringLiteral(" tab\t")
        << QStringLiteral("line\nline \uFFFF ") + QChar(0xD800) + QStringLiteral(" unpaired, \U0001F600 paired");
}

void NotificationClicksTest::toastDocumentKeepsTextsAsText() {
    QFETCH(QString, title);
    QFETCH(QString, body);
    // What XML cannot carry is dropped; everything else arrives unchanged.
    const auto carried = [](QString text) {
        for (const char16_t dropped : {u'\u0007', u'\u0000', u'\uFFFF', u'\xD800'})
            text.remove(QChar(dropped));
        return text;
    };
    for (const bool silent : {false, true}) {
        QXmlStreamReader xml(toastDocument(title, body, silent));
        QStringList elements;
        QStringList texts;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            elements << xml.name().toString();
            if (xml.name() == QLatin1String("text"))
                texts << xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(elements.first(), QStringLiteral("toast"));
        QVERIFY(!elements.contains(QStringLiteral("image")));
        QCOMPARE(texts, (QStringList{carried(title), carried(body)}));
        QCOMPARE(elements.contains(QStringLiteral("audio")), silent);
    }
}

QTEST_GUILESS_MAIN(NotificationClicksTest)
#include "tst_notification_clicks.moc"
