#include "widgets/message_bar.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace quendra;
using namespace std::chrono_literals;

class MessageBarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newerTextsWaitBehindTheOneOnShow();
    void staysOnTopWhileTheScreenBeneathChanges();
    void showMessageReachesTheNewestBar();
};

void MessageBarTest::newerTextsWaitBehindTheOneOnShow() {
    QWidget host;
    host.resize(600, 400);
    MessageBar bar(&host, 80ms);
    host.show();
    QVERIFY(bar.isHidden());

    bar.enqueue(QStringLiteral("first"));
    bar.enqueue(QStringLiteral("second"));
    bar.enqueue(QStringLiteral("third"));
    QCOMPARE(bar.currentText(), QStringLiteral("first"));
    QCOMPARE(bar.waitingTexts(), QStringList({QStringLiteral("second"), QStringLiteral("third")}));
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.geometry(), QRect(0, 400 - MessageBar::barHeight, 600, MessageBar::barHeight));
    QVERIFY(bar.findChild<QLabel *>()->text() == QStringLiteral("first"));

    QTRY_COMPARE(bar.currentText(), QStringLiteral("second"));
    QTRY_COMPARE(bar.currentText(), QStringLiteral("third"));
    QTRY_VERIFY(bar.isHidden());
    QCOMPARE(bar.currentText(), QString());

    // An idle bar shows a new text at once, and follows the window's size.
    host.resize(800, 500);
    bar.enqueue(QStringLiteral("again"));
    QCOMPARE(bar.currentText(), QStringLiteral("again"));
    QCOMPARE(bar.geometry(), QRect(0, 500 - MessageBar::barHeight, 800, MessageBar::barHeight));
}

void MessageBarTest::staysOnTopWhileTheScreenBeneathChanges() {
    QWidget host;
    host.resize(600, 400);
    auto *screen = new QWidget(&host);
    screen->setGeometry(host.rect());
    MessageBar bar(&host, 1h);
    host.show();
    bar.enqueue(QStringLiteral("Signed in as me@example.com"));

    delete screen;
    auto *next = new QWidget(&host);
    next->setGeometry(host.rect());
    next->show();
    QCoreApplication::processEvents();

    QVERIFY(bar.isVisible());
    QCOMPARE(bar.currentText(), QStringLiteral("Signed in as me@example.com"));
    QWidget *atBottom = host.childAt(10, 400 - MessageBar::barHeight / 2);
    QVERIFY(atBottom == &bar || bar.isAncestorOf(atBottom));
}

void MessageBarTest::showMessageReachesTheNewestBar() {
    QWidget host;
    MessageBar::showMessage(QStringLiteral("nobody listens"));  // no bar yet: goes nowhere

    auto older = std::make_unique<MessageBar>(&host, 1h);
    auto newer = std::make_unique<MessageBar>(&host, 1h);
    QCOMPARE(MessageBar::instance(), newer.get());
    MessageBar::showMessage(QStringLiteral("hello"));
    QCOMPARE(newer->currentText(), QStringLiteral("hello"));
    QCOMPARE(older->currentText(), QString());

    newer.reset();
    QCOMPARE(MessageBar::instance(), nullptr);
    MessageBar::showMessage(QStringLiteral("after the bar went"));
    QCOMPARE(older->currentText(), QString());
}

QTEST_MAIN(MessageBarTest)
#include "tst_message_bar.moc"
