// The hub on the screens people have: 1920 x 1080 at 100, 125, 150 and 200 % and 1366 x 768 at
// 100 %. Wherever 1100 x 760 does not fit, the window takes the largest size that does, and on
// every screen each screen's main button can be scrolled to and clicked.

#include "controllers/quendra_core_controller.h"
#include "rizavur_adir_app.h"
#include "screens/auth/auth_form.h"
#include "screens/auth/sign_in_screen.h"
#include "screens/auth/sign_up_screen.h"
#include "screens/auth/verify_screen.h"
#include "screens/home/app_card.h"
#include "screens/home/app_list.h"
#include "screens/home/home_header.h"
#include "screens/home/modal_dialog.h"
#include "screens/home_screen.h"
#include "services/quendra_auth_service.h"
#include "support/demo_hub.h"
#include "support/offscreen_screens.h"
#include "widgets/message_bar.h"
#include "widgets/quendra_action_button.h"

#include <QApplication>
#include <QScopeGuard>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <memory>

using namespace quendra;
using quendra::test::DemoHub;
using quendra::test::OffscreenScreen;
using quendra::test::screenNamed;
using quendra::test::takesTheRoomItFits;

namespace {

const QString kEmail = QStringLiteral("small@example.com");
const QString kPassword = QStringLiteral("fits on any screen");

// Side by side in device pixels; each is its own monitor with its own scale.
const QList<OffscreenScreen> kScreens{
    {QStringLiteral("1920x1080 at 100 %"), QRect(0, 0, 1920, 1080), 1.0},
    {QStringLiteral("1920x1080 at 125 %"), QRect(1920, 0, 1920, 1080), 1.25},
    {QStringLiteral("1920x1080 at 150 %"), QRect(3840, 0, 1920, 1080), 1.5},
    {QStringLiteral("1920x1080 at 200 %"), QRect(5760, 0, 1920, 1080), 2.0},
    {QStringLiteral("1366x768 at 100 %"), QRect(7680, 0, 1366, 768), 1.0},
    // Smaller than any of those: the home screen's content has to scroll as a whole.
    {QStringLiteral("1024x600 at 150 %"), QRect(9046, 0, 1024, 600), 1.5},
};

QRect inWindow(const QWidget *widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

// The part of `widget` that the scroll areas around it and the window's edge leave visible.
QRect visiblePart(const QWidget *widget) {
    QRect visible = inWindow(widget);
    for (const QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        visible &= inWindow(ancestor);
    return visible;
}

// Scrolls with the mouse wheel over the scroll areas around `widget`, innermost first, until the
// whole of it is in view, as a person would.
bool scrollTo(QWidget *widget) {
    QWidget *window = widget->window();
    for (int turn = 0; turn < 200 && visiblePart(widget) != inWindow(widget); ++turn) {
        QScrollArea *area = nullptr;
        for (QWidget *ancestor = widget->parentWidget(); ancestor && !area; ancestor = ancestor->parentWidget()) {
            auto *candidate = qobject_cast<QScrollArea *>(ancestor);
            // The innermost area that still hides part of the widget.
            if (candidate && (inWindow(widget) & inWindow(candidate->viewport())) != inWindow(widget))
                area = candidate;
        }
        if (!area)
            return false;
        const QRect viewport = inWindow(area->viewport());
        const bool below = inWindow(widget).bottom() > viewport.bottom();
        const QPoint at = area->viewport()->mapTo(window, area->viewport()->rect().center());
        QWheelEvent wheel(area->viewport()->mapFrom(window, at), area->viewport()->mapToGlobal(area->viewport()->mapFrom(window, at)),
                          QPoint(), QPoint(0, below ? -120 : 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &wheel);
        QApplication::processEvents();
    }
    return visiblePart(widget) == inWindow(widget);
}

// Scrolls `button` into view and clicks its middle through the window, where the window system
// would deliver a real click: whatever lies on top at that point gets it. Empty when it was
// clicked, else why not.
QString scrollToAndClick(QWidget *button) {
    const QString what = QString::fromLatin1(button->metaObject()->className()) + QLatin1Char(' ') +
                         button->accessibleName();
    if (!scrollTo(button))
        return what + QStringLiteral(" cannot be scrolled into view");
    // The message bar lies over the foot of the window for a few seconds; a person waits for it
    // to go.
    for (MessageBar *bar : button->window()->findChildren<MessageBar *>())
        bar->clear();
    const QPoint middle = inWindow(button).center();
    QWidget *hit = button->window()->childAt(middle);
    if (hit != button && !button->isAncestorOf(hit))
        return what + QStringLiteral(" is covered by ") + (hit ? QString::fromLatin1(hit->metaObject()->className()) : QStringLiteral("nothing"));
    QTest::mouseClick(button->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, middle);
    return {};
}

ModalDialog *openDialog(QWidget *window) {
    for (ModalDialog *dialog : window->findChildren<ModalDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

AppCard *cardOf(HomeScreen *home, const QString &name) {
    for (AppCard *card : home->appList()->cards()) {
        if (card->row().entry.name() == name)
            return card;
    }
    return nullptr;
}

}  // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DemoHub> m_hub;

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(QGuiApplication::screens().size(), kScreens.size());
        DemoHub::Options options;
        options.screen = screenNamed(kScreens.first().name);
        options.email = kEmail;
        options.password = kPassword;
        m_hub = std::make_unique<DemoHub>(options);
        QVERIFY(QTest::qWaitForWindowExposed(m_hub->window()));
    }

    void cleanupTestCase() { m_hub.reset(); }

    // A dialog on a window shorter than its card scrolls, so its buttons can be reached.
    void dialogScrollsOnAShortWindow() {
        QWidget window;
        window.resize(420, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ModalDialog::Config config;
        config.title = QStringLiteral("Update Quendra Core?");
        config.content = QStringLiteral("Version 9.9.0 is available. You are on 1.4.2. Install now — Quendra Core will close, "
                                        "update, and reopen automatically.");
        config.cancelLabel = QStringLiteral("Later");
        config.confirmLabel = QStringLiteral("Update now");
        config.dismissible = false;
        std::optional<std::optional<bool>> answer;
        auto ask = [&]() -> QCoro::Task<> { answer = co_await ModalDialog::ask(&window, config); };
        QCoro::Task<> asking = ask();
        // Whatever happens, the dialog goes before what it answers to.
        const auto closeDialog = qScopeGuard([&] {
            delete openDialog(&window);
            QCoreApplication::processEvents();
        });
        ModalDialog *dialog = openDialog(&window);
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->panel()->isVisible());
        QVERIFY(dialog->panel()->height() > window.height());
        QCOMPARE(scrollToAndClick(dialog->confirmButton()), QString());
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, std::optional<bool>(true));
    }

    void everyScreenIsWithinReach_data() {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<bool>("fullWidth");
        QTest::addColumn<bool>("fullHeight");
        // In logical pixels: 1920 x 1080, 1536 x 864, 1280 x 720, 960 x 540, 1366 x 768 and
        // 683 x 400.
        QTest::newRow("1920x1080 at 100 %") << kScreens[0].name << true << true;
        QTest::newRow("1920x1080 at 125 %") << kScreens[1].name << true << true;
        QTest::newRow("1920x1080 at 150 %") << kScreens[2].name << true << false;
        QTest::newRow("1920x1080 at 200 %") << kScreens[3].name << false << false;
        QTest::newRow("1366x768 at 100 %") << kScreens[4].name << true << true;
        QTest::newRow("1024x600 at 150 %") << kScreens[5].name << false << false;
    }

    // The window is moved to each screen in turn, as a user drags it from monitor to monitor.
    void everyScreenIsWithinReach() {
        QFETCH(QString, screenName);
        QFETCH(bool, fullWidth);
        QFETCH(bool, fullHeight);
        QScreen *screen = screenNamed(screenName);
        QVERIFY(screen);
        QWidget *window = m_hub->window();
        if (window->screen() != screen) {
            // Dropped near the top left of the monitor, which the platform then reports as the
            // window's screen.
            window->move(screen->availableGeometry().topLeft() + QPoint(40, 40));
            window->windowHandle()->setScreen(screen);
        }
        QTRY_COMPARE(window->screen(), screen);

        // The largest size that fits, fixed, and the whole frame inside the available area.
        QTRY_COMPARE(takesTheRoomItFits(window, screen->availableGeometry(), QSize(1100, 760), fullWidth, fullHeight),
                     QString());

        // Sign-in: "Sign in" with nothing typed shows what is missing.
        SignInScreen *signIn = m_hub->signInScreen();
        QVERIFY(signIn);
        signIn->emailField()->lineEdit()->clear();
        signIn->passwordField()->lineEdit()->clear();
        QCOMPARE(scrollToAndClick(signIn->signInButton()), QString());
        QCOMPARE(signIn->emailField()->errorText(), QStringLiteral("Enter your email"));

        // Sign-up, opened by its button at the foot of the form: "Sign up" reached and pressed.
        QCOMPARE(scrollToAndClick(signIn->createAccountButton()), QString());
        auto *signUp = qobject_cast<SignUpScreen *>(signIn->topScreen());
        QVERIFY(signUp);
        QTRY_VERIFY(signUp->isVisible());
        QCOMPARE(scrollToAndClick(signUp->signUpButton()), QString());
        QCOMPARE(signUp->passwordField()->errorText(), QStringLiteral("Minimum 6 characters"));
        QCOMPARE(scrollToAndClick(signUp->titleBar()->backButton()), QString());
        QTRY_VERIFY(!signIn->topScreen());

        // Verify: "Verify and continue" with no code asks for one.
        QCOMPARE(scrollToAndClick(signIn->verifyCodeButton()), QString());
        auto *verify = qobject_cast<VerifyScreen *>(signIn->topScreen());
        QVERIFY(verify);
        QTRY_VERIFY(verify->isVisible());
        MessageBar *bar = m_hub->app()->messageBar();
        bar->clear();
        QCOMPARE(scrollToAndClick(verify->verifyButton()), QString());
        QCOMPARE(bar->currentText(), QStringLiteral("Enter the code from your email"));
        QCOMPARE(scrollToAndClick(verify->titleBar()->backButton()), QString());
        QTRY_VERIFY(!signIn->topScreen());

        // Signing in leads to the home screen.
        signIn->emailField()->lineEdit()->setText(kEmail);
        signIn->passwordField()->lineEdit()->setText(kPassword);
        QCOMPARE(scrollToAndClick(signIn->signInButton()), QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_hub->homeScreen(), 30000);
        HomeScreen *home = m_hub->homeScreen();
        QTRY_VERIFY_WITH_TIMEOUT(!home->controller().loading() && home->body() == HomeScreen::Body::list, 60000);

        // The self-update dialog: both buttons reachable; "Later" closes it.
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(window), 30000);
        ModalDialog *dialog = openDialog(window);
        QVERIFY2(scrollTo(dialog->confirmButton()), "\"Update now\" is out of reach");
        QCOMPARE(scrollToAndClick(dialog->cancelButton()), QString());
        QTRY_VERIFY(!openDialog(window));

        // Home: Tessaly's "Install", the list's fourth card, reached and pressed (its installer
        // fails, so the card is ready again for the next screen).
        AppCard *tessaly = cardOf(home, QStringLiteral("Tessaly"));
        QVERIFY(tessaly);
        QTRY_VERIFY(tessaly->actionButton()->isActionEnabled());
        QCOMPARE(scrollToAndClick(tessaly->actionButton()), QString());
        QTRY_VERIFY_WITH_TIMEOUT(tessaly->row().error.has_value() && tessaly->actionButton()->isActionEnabled(), 60000);
        // The last card's button too, at the very bottom.
        AppCard *last = home->appList()->cards().last();
        QCOMPARE(scrollToAndClick(last->productButton()), QString());
        QTRY_VERIFY(!m_hub->openedUrls().isEmpty());

        // On the smallest screen the content below the header scrolls as a whole.
        if (window->height() < 420)
            QVERIFY(home->contentArea()->verticalScrollBar()->maximum() > 0);

        // Sign out: the header's button and the dialog's "Sign out".
        QCOMPARE(scrollToAndClick(home->header()->signOutButton()), QString());
        QTRY_VERIFY(openDialog(window));
        QCOMPARE(scrollToAndClick(openDialog(window)->confirmButton()), QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_hub->signInScreen(), 30000);
    }
};

QUENDRA_TEST_MAIN_ON_SCREENS(ScreenFitTest, kScreens)
#include "tst_screen_fit.moc"
