// What the hub's own widgets tell a screen reader, read through Qt's accessibility interfaces:
// the same interfaces that Qt's AT-SPI bridge (Linux) and UI Automation bridge (Windows) serve.
// It runs on a display of its own with the AT-SPI bridge switched on, so that the widgets'
// announcements are made.

#include "screens/auth/auth_form.h"
#include "screens/home/app_card.h"
#include "screens/home/download_progress.h"
#include "screens/home/home_header.h"
#include "screens/home/modal_dialog.h"
#include "services/quendra_auth_service.h"
#include "services/quendra_graphql.h"
#include "platform/preferences.h"
#include "support/memory_credential_store.h"
#include "support/rows.h"
#include "theme/quendra_theme.h"
#include "widgets/message_bar.h"
#include "widgets/quendra_action_button.h"
#include "widgets/quendra_status_chip.h"

#include <QAccessible>
#include <QLabel>
#include <QScopeGuard>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace quendra;
using namespace std::chrono_literals;
using quendra::test::makeRow;
using quendra::test::RowValues;

Q_DECLARE_METATYPE(RowValues)

namespace {

constexpr qint64 MB = 1048576;

// What the bridges were told, kept for the test to read.
QList<QPair<QAccessible::Event, QObject *>> &heard() {
    static QList<QPair<QAccessible::Event, QObject *>> events;
    return events;
}

void listen(QAccessibleEvent *event) { heard().append({event->type(), event->object()}); }

bool wasTold(QAccessible::Event type, QObject *object) { return heard().contains({type, object}); }

QAccessibleInterface *accessible(QObject *object) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface");
    return iface;
}

QString nameOf(QObject *object) { return accessible(object)->text(QAccessible::Name); }

// Lets the deferred rebuilds of the widgets run.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace

class AccessibleWidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QuendraTheme::dark().applyTo(*qApp);
        // Qt's bridge to the accessibility bus, switched on as when a screen reader listens;
        // what it would send goes to the test instead.
        QTRY_VERIFY2(QAccessible::isActive(), "no accessibility bridge: run through ctest (widgets/accessible_widgets)");
        QAccessible::installUpdateHandler(&listen);
    }

    void init() { heard().clear(); }

    void spokenProgress_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("share of a known size") << int(AppActionPhase::downloading) << 45 * MB << 100 * MB
                                               << "Downloading, 45 percent";
        QTest::newRow("a half rounds up") << int(AppActionPhase::downloading) << qint64(1) << qint64(8)
                                          << "Downloading, 13 percent";
        QTest::newRow("more than the size") << int(AppActionPhase::downloading) << 12 * MB << 10 * MB
                                            << "Downloading, 100 percent";
        QTest::newRow("size unknown") << int(AppActionPhase::downloading) << qint64(3.4 * MB) << qint64(0)
                                      << "Downloading, 3.4 megabytes";
        QTest::newRow("installer running") << int(AppActionPhase::installing) << 10 * MB << 10 * MB << "Installing";
        QTest::newRow("idle") << int(AppActionPhase::idle) << qint64(0) << qint64(0) << "";
    }
    void spokenProgress() {
        QFETCH(int, phase);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, spoken);
        QCOMPARE(detail::spokenProgress(AppActionPhase(phase), received, total), spoken);
    }

    // An app card is a group named by the app with its chip and caption as its text; its action
    // button is a push button named by its label or, while its work runs, by the progress; the
    // download is a progress bar with its value.
    void cardReadsAsAGroupWithItsButtonAndProgress_data() {
        QTest::addColumn<RowValues>("values");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("button");  // empty: no action button on show
        QTest::addColumn<bool>("pressable");
        QTest::addColumn<int>("barValue");    // -1: no bar on show
        QTest::addColumn<int>("barMaximum");

        RowValues install;
        install.name = QStringLiteral("Drennik");
        install.latest = QStringLiteral("1.3.0");
        QTest::newRow("not installed") << install << "Not installed. Latest version: 1.3.0" << "Install" << true << -1 << 0;

        RowValues update = install;
        update.state = InstallState::updateAvailable;
        update.installed = QStringLiteral("1.2.0");
        QTest::newRow("update available") << update << "Update available. Current version: 1.2.0 · Latest: 1.3.0"
                                          << "Update" << true << -1 << 0;

        RowValues downloading = install;
        downloading.phase = AppActionPhase::downloading;
        downloading.received = 45 * MB;
        downloading.total = 100 * MB;
        QTest::newRow("downloading") << downloading << "Not installed. Latest version: 1.3.0"
                                     << "Downloading, 45 percent" << false << 45 << 100;

        RowValues unknownSize = downloading;
        unknownSize.total = 0;
        unknownSize.received = qint64(3.4 * MB);
        QTest::newRow("size unknown") << unknownSize << "Not installed. Latest version: 1.3.0"
                                      << "Downloading, 3.4 megabytes" << false << 0 << 0;

        RowValues installing = install;
        installing.phase = AppActionPhase::installing;
        QTest::newRow("installing") << installing << "Not installed. Latest version: 1.3.0" << "Installing" << false
                                    << 0 << 0;

        RowValues upToDate = install;
        upToDate.state = InstallState::upToDate;
        upToDate.installed = QStringLiteral("1.3.0");
        QTest::newRow("up to date") << upToDate << "Up to date. Current version: 1.3.0" << "" << false << -1 << 0;

        RowValues comingSoon = install;
        comingSoon.comingSoon = true;
        comingSoon.manifest = false;
        comingSoon.latest.reset();
        comingSoon.state = InstallState::unknown;
        QTest::newRow("coming soon") << comingSoon << "Coming soon" << "" << false << -1 << 0;
    }
    void cardReadsAsAGroupWithItsButtonAndProgress() {
        QFETCH(RowValues, values);
        QFETCH(QString, summary);
        QFETCH(QString, button);
        QFETCH(bool, pressable);
        QFETCH(int, barValue);
        QFETCH(int, barMaximum);

        int installs = 0;
        AppCard card(makeRow(values), [&installs] { ++installs; }, [](const QString &) {});
        card.resize(800, 220);
        card.show();
        settle();

        QAccessibleInterface *group = accessible(&card);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), values.name);
        QCOMPARE(group->text(QAccessible::Description), summary);
        QVERIFY(group->state().focusable);
        QAccessibleInterface *chip = accessible(card.chip());
        QCOMPARE(chip->role(), QAccessible::StaticText);
        QVERIFY(summary.startsWith(chip->text(QAccessible::Name)));

        QuendraActionButton *action = card.actionButton();
        QCOMPARE(action->isVisible(), !button.isEmpty());
        if (!button.isEmpty()) {
            QAccessibleInterface *iface = accessible(action);
            QCOMPARE(iface->role(), QAccessible::Button);
            QCOMPARE(iface->text(QAccessible::Name), button);
            QCOMPARE(iface->state().disabled, !pressable);
            QCOMPARE(iface->state().busy, values.phase != AppActionPhase::idle);
            QVERIFY(!iface->state().focusable);
            QAccessibleActionInterface *actions = iface->actionInterface();
            QVERIFY(actions);
            QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
            actions->doAction(QAccessibleActionInterface::pressAction());
            QCOMPARE(installs, pressable ? 1 : 0);
        }

        LinearProgressBar *bar = card.progress()->bar();
        QCOMPARE(bar->isVisible(), barValue >= 0);
        if (barValue >= 0) {
            QAccessibleInterface *iface = accessible(bar);
            QCOMPARE(iface->role(), QAccessible::ProgressBar);
            QAccessibleValueInterface *value = iface->valueInterface();
            QVERIFY(value);
            QCOMPARE(value->currentValue().toInt(), barValue);
            QCOMPARE(value->maximumValue().toInt(), barMaximum);
            QCOMPARE(value->minimumValue().toInt(), 0);
            QCOMPARE(iface->text(QAccessible::Name),
                     values.phase == AppActionPhase::installing ? QStringLiteral("Running installer")
                                                                : QStringLiteral("Downloading"));
        }
    }

    // A card that changes says so: the bridges hear of a new description, a new button name and
    // a new bar value.
    void changesAreTold() {
        RowValues values;
        values.name = QStringLiteral("Drennik");
        AppCard card(makeRow(values), [] {}, [](const QString &) {});
        card.show();
        settle();
        heard().clear();

        values.phase = AppActionPhase::downloading;
        values.received = 1 * MB;
        values.total = 4 * MB;
        card.setRow(makeRow(values));
        settle();
        QVERIFY(wasTold(QAccessible::NameChanged, card.actionButton()));
        QVERIFY(wasTold(QAccessible::ValueChanged, card.progress()->bar()));
        QCOMPARE(nameOf(card.actionButton()), QStringLiteral("Downloading, 25 percent"));

        values.phase = AppActionPhase::idle;
        values.state = InstallState::upToDate;
        values.installed = QStringLiteral("1.0.0");
        heard().clear();
        card.setRow(makeRow(values));
        settle();
        QVERIFY(wasTold(QAccessible::DescriptionChanged, &card));
        QCOMPARE(accessible(&card)->text(QAccessible::Description), QStringLiteral("Up to date. Current version: 1.0.0"));
    }

    // Fields are named by their labels, icon buttons by what they do, never by a glyph; icons
    // drawn from the icon font are left out.
    void controlsAreNamedByWhatTheyDo() {
        QWidget form;
        auto *layout = new QVBoxLayout(&form);
        const CredentialFields fields = addCredentialFields(layout, &form, true);
        auto *title = new AuthTitleBar(&form);
        layout->addWidget(title);
        form.show();

        QCOMPARE(nameOf(fields.email->lineEdit()), QStringLiteral("Email"));
        QCOMPARE(nameOf(fields.password->lineEdit()), QStringLiteral("Password"));
        QCOMPARE(accessible(fields.password->lineEdit())->role(), QAccessible::EditableText);
        QVERIFY(accessible(fields.password->lineEdit())->state().passwordEdit);
        QCOMPARE(nameOf(title->backButton()), QStringLiteral("Back"));

        QToolButton *toggle = fields.password->visibilityToggle();
        QCOMPARE(nameOf(toggle), QStringLiteral("Show password"));
        QVERIFY(toggle->focusPolicy() & Qt::TabFocus);
        accessible(toggle)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(fields.password->isTextShown());
        QCOMPARE(nameOf(toggle), QStringLiteral("Hide password"));

        // A message under a field is read with the field.
        fields.email->setErrorText(QStringLiteral("Enter your email"));
        QCOMPARE(accessible(fields.email->lineEdit())->text(QAccessible::Description), QStringLiteral("Enter your email"));

        // The at-sign and padlock glyphs are decoration.
        int glyphs = 0;
        for (QLabel *label : form.findChildren<QLabel *>()) {
            const QString text = label->text();
            if (text.isEmpty() || text.front().unicode() < 0xE000 || text.front().unicode() > 0xF8FF)
                continue;
            ++glyphs;
            QVERIFY(accessible(label)->state().invisible);
            QCOMPARE(nameOf(label), QString());
        }
        QCOMPARE(glyphs, 2);

        QTemporaryDir dir;
        QuendraGraphql graphql(QUrl(QStringLiteral("http://127.0.0.1:9/api/core/graphql")));
        QuendraAuthService auth(graphql, std::make_shared<test::MemoryCredentialStore>(),
                                std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("p.ini"))));
        HomeHeader header(auth, [] {});
        QCOMPARE(nameOf(header.signOutButton()), QStringLiteral("Sign out"));
        QCOMPARE(nameOf(header.refreshButton()), QStringLiteral("Refresh"));
        QCOMPARE(accessible(header.refreshButton())->role(), QAccessible::Button);
    }

    // A dialog is read as a dialog named by its title, with its text as its description.
    void dialogReadsAsADialog() {
        QWidget window;
        window.resize(600, 400);
        window.show();
        ModalDialog::Config config;
        config.title = QStringLiteral("Sign out?");
        config.content = QStringLiteral("You will need to sign in again to manage Rizavuradir installs.");
        config.cancelLabel = QStringLiteral("Cancel");
        config.confirmLabel = QStringLiteral("Sign out");
        std::optional<std::optional<bool>> answer;
        auto ask = [&]() -> QCoro::Task<> { answer = co_await ModalDialog::ask(&window, config); };
        QCoro::Task<> asking = ask();
        // Whatever happens, the dialog goes before what it answers to.
        const auto closeDialog = qScopeGuard([&] {
            delete window.findChild<ModalDialog *>();
            QCoreApplication::processEvents();
        });
        ModalDialog *dialog = window.findChild<ModalDialog *>();
        QVERIFY(dialog);
        QAccessibleInterface *iface = accessible(dialog);
        QCOMPARE(iface->role(), QAccessible::Dialog);
        QCOMPARE(iface->text(QAccessible::Name), config.title);
        QCOMPARE(iface->text(QAccessible::Description), config.content);
        QVERIFY(iface->state().modal);
        QCOMPARE(nameOf(dialog->confirmButton()), QStringLiteral("Sign out"));
        dialog->cancelButton()->click();
        QTRY_VERIFY(answer.has_value());
    }

    // The message bar is a notification named by its text, and each text coming on show is
    // announced, a text following another too.
    void messageBarAnnouncesEachText() {
        QWidget window;
        window.resize(600, 400);
        window.show();
        MessageBar bar(&window, 50ms);
        QAccessibleInterface *iface = accessible(&bar);
        QCOMPARE(iface->role(), QAccessible::Notification);

        bar.enqueue(QStringLiteral("Signed in as me@example.com"));
        QVERIFY(wasTold(QAccessible::ObjectShow, &bar));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Signed in as me@example.com"));
        // Its label is not read a second time.
        QVERIFY(accessible(bar.findChild<QLabel *>())->state().invisible);

        heard().clear();
        bar.enqueue(QStringLiteral("Enter the code from your email"));
        QTRY_VERIFY(wasTold(QAccessible::ObjectShow, &bar));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Enter the code from your email"));
    }
};

QTEST_MAIN(AccessibleWidgetsTest)
#include "tst_accessible_widgets.moc"
