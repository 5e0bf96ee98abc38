// The hub worked with the keyboard alone, as someone who cannot use a mouse works it: every key
// goes to whatever has the focus, as the window system would send it.

#include "controllers/quendra_core_controller.h"
#include "rizavur_adir_app.h"
#include "screens/auth/sign_in_screen.h"
#include "screens/home/app_card.h"
#include "screens/home/app_list.h"
#include "screens/home/home_header.h"
#include "screens/home/modal_dialog.h"
#include "screens/home/self_update_banner.h"
#include "screens/home_screen.h"
#include "services/quendra_auth_service.h"
#include "support/demo_hub.h"
#include "support/offscreen_screens.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/quendra_status_chip.h"

#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTest>

using namespace quendra;
using quendra::test::DemoHub;
using quendra::test::OffscreenScreen;

namespace {

// A common laptop screen: the window fits, the list of apps does not.
const QList<OffscreenScreen> kScreens{{QStringLiteral("1366x768 at 100 %"), QRect(0, 0, 1366, 768), 1.0}};

const QString kEmail = QStringLiteral("keys@example.com");
const QString kPassword = QStringLiteral("only keys here");

QWidget *focused() { return QApplication::focusWidget(); }

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget *target = focused() ? focused() : QApplication::activeWindow();
    QVERIFY2(target, "nothing takes the keyboard");
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void typeText(const QString &text) {
    QVERIFY(focused());
    QTest::keyClicks(focused(), text);
}

QString describe(const QWidget *widget) {
    if (!widget)
        return QStringLiteral("nothing");
    if (auto *card = qobject_cast<const AppCard *>(widget))
        return QStringLiteral("card ") + card->row().entry.name();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return QStringLiteral("button ") + (button->accessibleName().isEmpty() ? button->text() : button->accessibleName());
    if (qobject_cast<const SelfUpdateBanner *>(widget))
        return QStringLiteral("self-update banner");
    if (auto *field = qobject_cast<const QLineEdit *>(widget))
        return QStringLiteral("field ") + field->accessibleName();
    return QString::fromLatin1(widget->metaObject()->className());
}

// The part of `widget` not hidden by the scroll areas around it or by the window's edge.
QRect visiblePart(const QWidget *widget) {
    QRect visible(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    for (const QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        visible &= QRect(ancestor->mapTo(widget->window(), QPoint(0, 0)), ancestor->size());
    return visible;
}

bool wholeInView(const QWidget *widget) {
    return visiblePart(widget) == QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

AppCard *cardOf(HomeScreen *home, const QString &name) {
    for (AppCard *card : home->appList()->cards()) {
        if (card->row().entry.name() == name)
            return card;
    }
    return nullptr;
}

ModalDialog *openDialog(QWidget *window) {
    for (ModalDialog *dialog : window->findChildren<ModalDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QuendraTheme::dark().applyTo(*qApp); }

    // Sign in, install an app, turn down the hub's update and sign out, with key presses only.
    void signInInstallDeclineTheUpdateAndSignOut() {
        DemoHub::Options options;
        options.email = kEmail;
        options.password = kPassword;
        DemoHub hub(options);
        QWidget *window = hub.window();
        QVERIFY(QTest::qWaitForWindowActive(window));

        // Sign-in: Tab leads from the window to the e-mail field, then to the password, and
        // Enter there signs in.
        SignInScreen *signIn = hub.signInScreen();
        QVERIFY(signIn);
        press(Qt::Key_Tab);
        QCOMPARE(describe(focused()), QStringLiteral("field Email"));
        QCOMPARE(focused(), signIn->emailField()->lineEdit());
        typeText(kEmail);
        press(Qt::Key_Tab);
        QCOMPARE(focused(), signIn->passwordField()->lineEdit());
        typeText(kPassword);
        // The show-password button is next, and Space works it.
        press(Qt::Key_Tab);
        QCOMPARE(describe(focused()), QStringLiteral("button Show password"));
        press(Qt::Key_Space);
        QVERIFY(signIn->passwordField()->isTextShown());
        press(Qt::Key_Tab, Qt::ShiftModifier);
        press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(hub.homeScreen(), 30000);
        HomeScreen *home = hub.homeScreen();
        QTRY_VERIFY_WITH_TIMEOUT(!home->controller().loading(), 60000);

        // The hub's own update is offered in a dialog; Tab moves from "Update now" to "Later",
        // and Enter presses it.
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(window), 30000);
        ModalDialog *dialog = openDialog(window);
        QCOMPARE(dialog->config().title, QStringLiteral("Update Quendra Core?"));
        QCOMPARE(focused(), dialog->confirmButton());
        press(Qt::Key_Tab);
        QCOMPARE(focused(), dialog->cancelButton());
        press(Qt::Key_Return);
        QTRY_VERIFY(!openDialog(window));
        // Nothing of the hub's update starts.
        QTest::qWait(500);
        QCOMPARE(home->controller().selfUpdatePhase(), AppActionPhase::idle);
        QVERIFY(hub.world().site().requests().filter(QStringLiteral("QuendraCore-Setup")).isEmpty());
        QVERIFY(home->selfUpdateBanner());

        // Tab goes through the header, the banner, then each card and its "Product page" button;
        // a card shows an accent ring while it has the focus, and is scrolled into view.
        const QList<AppCard *> cards = home->appList()->cards();
        QCOMPARE(cards.size(), 6);
        QStringList expected{QStringLiteral("button Sign out"), QStringLiteral("button Refresh"),
                             QStringLiteral("self-update banner")};
        for (AppCard *card : cards) {
            expected << QStringLiteral("card ") + card->row().entry.name();
            if (card->productButton()->isEnabled())
                expected << QStringLiteral("button Product page");
        }
        // Round to the header first, from wherever the dialog left the focus.
        for (int i = 0; i < 40 && focused() != home->header()->signOutButton(); ++i)
            press(Qt::Key_Tab);
        QStringList visited{describe(focused())};
        while (visited.size() < expected.size()) {
            press(Qt::Key_Tab);
            visited << describe(focused());
            if (auto *card = qobject_cast<AppCard *>(focused())) {
                QTRY_VERIFY2(wholeInView(card), qPrintable(visited.last() + " is not scrolled into view"));
                const QImage look = card->grab().toImage();
                QCOMPARE(look.pixelColor(look.width() / 2, 1).rgb(), QColor::fromRgb(QuendraTheme::accent).rgb());
            }
        }
        QCOMPARE(visited, expected);

        // Enter on Drennik's card installs it; its button never takes the focus.
        AppCard *drennik = cardOf(home, QStringLiteral("Drennik"));
        QVERIFY(drennik);
        while (focused() != drennik)
            press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(drennik->actionButton()->config().label, QStringLiteral("Install"));
        hub.world().takeRuns();
        press(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(drennik->chip()->caption(), QStringLiteral("Up to date"), 60000);
        QVERIFY(hub.world().takeRuns().filter(QStringLiteral("Drennik-Setup-1.3.0.exe\t/VERYSILENT")).size() == 1);
        QVERIFY(!drennik->actionButton()->hasFocus());
        // Nothing is left to run on the card: Space does nothing more.
        QCOMPARE(focused(), drennik);
        press(Qt::Key_Space);
        QTest::qWait(200);
        QVERIFY(hub.world().takeRuns().isEmpty());

        // Sign out: back to the header's sign-out button, where Enter opens the dialog; Escape
        // closes it and the focus is back on the button.
        while (focused() != home->header()->signOutButton())
            press(Qt::Key_Tab, Qt::ShiftModifier);
        press(Qt::Key_Return);
        QTRY_VERIFY(openDialog(window));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!openDialog(window));
        QCOMPARE(focused(), home->header()->signOutButton());
        // Enter opens it again, and Enter presses its default button.
        press(Qt::Key_Return);
        QTRY_VERIFY(openDialog(window));
        QCOMPARE(openDialog(window)->config().title, QStringLiteral("Sign out?"));
        press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(hub.signInScreen(), 30000);
        QVERIFY(!hub.auth().isSignedIn());
        // The keyboard carries on in the sign-in screen.
        press(Qt::Key_Tab);
        QCOMPARE(focused(), hub.signInScreen()->emailField()->lineEdit());
    }

    // A dialog closed from the keyboard gives the focus back to the control that had it.
    void dialogGivesTheFocusBack_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("Enter on the filled button") << int(Qt::Key_Return) << true;
    }
    void dialogGivesTheFocusBack() {
        QFETCH(int, key);
        QFETCH(bool, answer);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *first = new QuendraPillButton(QStringLiteral("First"), QuendraTheme::pillOutlined(), [] {}, &window);
        auto *second = new QuendraPillButton(QStringLiteral("Second"), QuendraTheme::pillOutlined(), [] {}, &window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        second->setFocus(Qt::TabFocusReason);

        ModalDialog::Config config;
        config.title = QStringLiteral("Sign out?");
        config.content = QStringLiteral("You will need to sign in again to manage Rizavuradir installs.");
        config.cancelLabel = QStringLiteral("Cancel");
        config.confirmLabel = QStringLiteral("Sign out");
        std::optional<std::optional<bool>> answered;
        auto ask = [&]() -> QCoro::Task<> { answered = co_await ModalDialog::ask(&window, config); };
        QCoro::Task<> asking = ask();
        const auto closeDialog = qScopeGuard([&] {
            delete openDialog(&window);
            QCoreApplication::processEvents();
        });
        QVERIFY(openDialog(&window));
        press(key);
        QTRY_VERIFY(answered.has_value());
        QCOMPARE(answered->value_or(false), answer);
        QCOMPARE(focused(), second);
    }
};

QUENDRA_TEST_MAIN_ON_SCREENS(KeyboardTest, kScreens)
#include "tst_keyboard.moc"
