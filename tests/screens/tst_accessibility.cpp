// What a blind user meets: the hub's window read and worked through the accessibility bus, as a
// screen reader (Orca, NVDA through Qt's UI Automation bridge) reads and works it. The hub runs
// in this process on a display of its own (Xvfb) with a private session bus; an AT-SPI client
// (tests/support/screen_reader.py) walks its tree and presses its buttons from outside.

#include "controllers/quendra_core_controller.h"
#include "rizavur_adir_app.h"
#include "screens/auth/sign_in_screen.h"
#include "screens/home/app_card.h"
#include "screens/home/app_list.h"
#include "screens/home_screen.h"
#include "support/demo_hub.h"
#include "support/screen_reader.h"
#include "widgets/quendra_action_button.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace quendra;
using namespace std::chrono_literals;
using quendra::test::DemoHub;
using quendra::test::ScreenReader;

namespace {

const QString kEmail = QStringLiteral("reader@example.com");
const QString kPassword = QStringLiteral("correct horse");

// A name a person can understand: some text, and no icon-font glyph (private-use characters).
bool isReadable(const QString &name) {
    if (name.trimmed().isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // The BMP's private-use area, and the high surrogates of the supplementary ones.
        if ((u >= 0xE000 && u <= 0xF8FF) || (u >= 0xDB80 && u <= 0xDBFF))
            return false;
    }
    return true;
}

// A control a person sees in the window, and the object standing for it on the bus.
struct Control {
    QString what;
    QRect rect;        // on the screen
    bool runsAction;   // pressing it does something now
    QStringList roles; // the roles it may have on the bus
    QJsonObject node;  // empty when it has none
};

struct Figures {
    int controls = 0;
    int nameless = 0;
    int actions = 0;
    int unreachable = 0;
    QStringList problems;
};

QRect onScreen(const QWidget *widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// The controls of the window as the widgets know them: buttons, text fields, the cards' action
// buttons and the cards.
QList<Control> controlsOf(QWidget *window) {
    QList<Control> controls;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window))
            continue;
        if (auto *card = qobject_cast<AppCard *>(widget)) {
            controls << Control{QStringLiteral("card ") + card->row().entry.name(), onScreen(card), false, {"panel"}, {}};
        } else if (auto *action = qobject_cast<QuendraActionButton *>(widget)) {
            controls << Control{QStringLiteral("action button ") + action->config().label, onScreen(action),
                                action->isActionEnabled(), {"push button"}, {}};
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            const QString label = button->text().isEmpty() ? button->toolTip() : button->text();
            controls << Control{QStringLiteral("button ") + label, onScreen(button), button->isEnabled(),
                                {"push button", "toggle button"}, {}};
        } else if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            controls << Control{QStringLiteral("text field ") + field->placeholderText(), onScreen(field), false,
                                {"text", "password text"}, {}};
        }
    }
    return controls;
}

// Pairs each control with the object of the same place on the screen and counts what a screen
// reader user cannot name or cannot run.
Figures audit(QWidget *window, const QJsonArray &nodes) {
    Figures figures;
    for (Control &control : controlsOf(window)) {
        for (const QJsonValue &value : nodes) {
            const QJsonArray extents = value[QStringLiteral("extents")].toArray();
            if (extents.size() == 4 && QRect(extents[0].toInt(), extents[1].toInt(), extents[2].toInt(),
                                             extents[3].toInt()) == control.rect) {
                control.node = value.toObject();
                break;
            }
        }
        ++figures.controls;
        const QString role = control.node.value(QStringLiteral("role")).toString();
        const QString name = control.node.value(QStringLiteral("name")).toString();
        if (control.node.isEmpty()) {
            figures.problems << control.what + QStringLiteral(": not on the bus");
        } else if (!control.roles.contains(role)) {
            figures.problems << control.what + QStringLiteral(": role \"%1\"").arg(role);
        }
        if (control.node.isEmpty() || !isReadable(name)) {
            ++figures.nameless;
            if (!control.node.isEmpty())
                figures.problems << control.what + QStringLiteral(": no readable name (\"%1\")").arg(name);
        }
        if (control.runsAction) {
            ++figures.actions;
            if (control.node.value(QStringLiteral("actions")).toArray().isEmpty()) {
                ++figures.unreachable;
                figures.problems << control.what + QStringLiteral(": its action cannot be run");
            }
        }
    }
    return figures;
}

// Every showing control on the bus, whatever widget it comes from: buttons, toggles, fields and
// groups (the cards) without a readable name.
QStringList namelessControls(const QJsonArray &nodes) {
    static const QStringList controlRoles{"push button", "toggle button", "check box", "radio button",
                                          "text", "password text", "entry", "panel"};
    QStringList found;
    for (const QJsonValue &node : nodes) {
        const QString role = node[QStringLiteral("role")].toString();
        if (controlRoles.contains(role) && !isReadable(node[QStringLiteral("name")].toString()))
            found << role + QStringLiteral(" at ") +
                         QString::fromUtf8(QJsonDocument(node[QStringLiteral("extents")].toArray()).toJson(QJsonDocument::Compact));
    }
    return found;
}

QStringList glyphNames(const QJsonArray &nodes) {
    QStringList found;
    for (const QJsonValue &node : nodes) {
        const QString name = node[QStringLiteral("name")].toString();
        if (!name.isEmpty() && !isReadable(name))
            found << node[QStringLiteral("role")].toString() + QStringLiteral(" at ") +
                         QString::fromUtf8(QJsonDocument(node[QStringLiteral("extents")].toArray()).toJson(QJsonDocument::Compact));
    }
    return found;
}

std::optional<QJsonObject> findNode(const QJsonArray &nodes, const QString &role, const QString &name) {
    for (const QJsonValue &node : nodes) {
        if (node[QStringLiteral("role")].toString() == role && node[QStringLiteral("name")].toString() == name)
            return node.toObject();
    }
    return std::nullopt;
}

// The whole of the widget is inside the window and inside every scroll area around it.
bool isInView(const QWidget *widget) {
    const QRect whole(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    QRect visible = whole;
    for (const QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        visible &= QRect(ancestor->mapTo(widget->window(), QPoint(0, 0)), ancestor->size());
    return visible == whole;
}

QString outcome(const QJsonObject &answer) {
    return answer.value(QStringLiteral("ok")).toBool() ? QString() : answer.value(QStringLiteral("error")).toString();
}

void report(const char *screen, const Figures &figures) {
    qInfo("%s: %d controls, %d without a readable name; %d actions, %d not reachable", screen, figures.controls,
          figures.nameless, figures.actions, figures.unreachable);
    for (const QString &problem : figures.problems)
        qInfo("  %s", qPrintable(problem));
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DemoHub> m_hub;
    std::unique_ptr<ScreenReader> m_reader;

    // Polls the tree until `found` accepts it.
    QJsonArray waitForTree(const std::function<bool(const QJsonArray &)> &found, std::chrono::milliseconds timeout = 90s) {
        QDeadlineTimer deadline(timeout);
        QJsonArray nodes;
        do {
            nodes = m_reader->tree();
            if (found(nodes))
                return nodes;
            QTest::qWait(200);
        } while (!deadline.hasExpired());
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs a display and the accessibility bus: run through ctest (screens/accessibility)");
        DemoHub::Options options;
        options.email = kEmail;
        options.password = kPassword;
        m_hub = std::make_unique<DemoHub>(options);
        QVERIFY(QTest::qWaitForWindowExposed(m_hub->window()));
        m_reader = std::make_unique<ScreenReader>();
        QVERIFY2(m_reader->isReady(), qPrintable(m_reader->error()));
    }

    void cleanupTestCase() {
        m_reader.reset();
        m_hub.reset();
    }

    // Every control of the sign-in screen has its role and a name; the show-password button says
    // what it does, not which glyph it draws.
    void signInScreenIsNamed() {
        QVERIFY(m_hub->signInScreen());
        const QJsonArray nodes = waitForTree([](const QJsonArray &nodes) { return !nodes.isEmpty(); });
        const Figures figures = audit(m_hub->window(), nodes);
        report("sign-in screen", figures);
        QVERIFY2(figures.problems.isEmpty(), qPrintable(figures.problems.join(QStringLiteral("; "))));
        QVERIFY2(glyphNames(nodes).isEmpty(), qPrintable(glyphNames(nodes).join(QStringLiteral(", "))));
        QVERIFY2(namelessControls(nodes).isEmpty(), qPrintable(namelessControls(nodes).join(QStringLiteral(", "))));
        QVERIFY(findNode(nodes, "text", "Email"));
        QVERIFY(findNode(nodes, "password text", "Password"));
        QVERIFY(findNode(nodes, "push button", "Show password"));
        QVERIFY(findNode(nodes, "push button", "Sign in"));

        // The toggle's name follows what it would do next.
        QCOMPARE(m_reader->act("push button", "Show password", "Press"), QString());
        QVERIFY(findNode(m_reader->tree(), "push button", "Hide password"));
        QCOMPARE(m_reader->act("push button", "Hide password", "Press"), QString());
        QVERIFY(findNode(m_reader->tree(), "push button", "Show password"));
    }

    // Signing in, reading the home screen and installing an app, all through the bus: the user
    // hears the greeting, finds every card and button by its name, and the card says when the
    // app is installed.
    void signInAndInstallThroughTheBus() {
        QVERIFY(m_hub->signInScreen());
        m_reader->takeEvents();
        QCOMPARE(m_reader->type("text", "Email", kEmail), QString());
        QCOMPARE(m_reader->type("password text", "Password", kPassword), QString());
        QCOMPARE(m_reader->act("push button", "Sign in", "Press"), QString());

        // The message bar's greeting is announced: it starts showing, under its own text.
        const QString greeting = QStringLiteral("Signed in as ") + kEmail;
        QJsonArray heard;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonValue &event : m_reader->takeEvents())
                    heard << event;
                for (const QJsonValue &event : std::as_const(heard)) {
                    if (event[QStringLiteral("name")].toString() == greeting &&
                        event[QStringLiteral("role")].toString() == QStringLiteral("notification"))
                        return true;
                }
                return false;
            }(),
            30000);

        // The list is there once every card is; the self-update dialog may come up over it.
        QJsonArray nodes = waitForTree([](const QJsonArray &nodes) {
            return findNode(nodes, "panel", "Drennik") && findNode(nodes, "panel", "Kalmora");
        });
        QVERIFY2(!nodes.isEmpty(), "the home screen's cards never reached the bus");
        QVERIFY(m_hub->homeScreen());
        QTRY_VERIFY_WITH_TIMEOUT(!m_hub->homeScreen()->controller().loading(), 60000);
        if (findNode(m_reader->tree(), "dialog", "Update Quendra Core?"))
            QCOMPARE(m_reader->act("push button", "Later", "Press"), QString());
        nodes = m_reader->tree();
        const Figures figures = audit(m_hub->window(), nodes);
        report("home screen", figures);
        QVERIFY2(figures.problems.isEmpty(), qPrintable(figures.problems.join(QStringLiteral("; "))));
        QVERIFY2(glyphNames(nodes).isEmpty(), qPrintable(glyphNames(nodes).join(QStringLiteral(", "))));
        QVERIFY2(namelessControls(nodes).isEmpty(), qPrintable(namelessControls(nodes).join(QStringLiteral(", "))));
        for (const char *name : {"Sign out", "Refresh"})
            QVERIFY2(findNode(nodes, "push button", name), name);

        // Each card reads as its app, with the chip and the version caption as its text.
        const std::optional<QJsonObject> drennik = findNode(nodes, "panel", "Drennik");
        QVERIFY(drennik);
        QCOMPARE(drennik->value(QStringLiteral("description")).toString(),
                 QStringLiteral("Not installed. Latest version: 1.3.0"));
        const std::optional<QJsonObject> solvary = findNode(nodes, "panel", "Solvary");
        QVERIFY(solvary);
        QCOMPARE(solvary->value(QStringLiteral("description")).toString(),
                 QStringLiteral("Up to date. Current version: 1.4.2"));

        // Install Drennik by the action of its card's button, and nothing else.
        m_hub->world().takeRuns();
        QCOMPARE(m_reader->act("push button", "Install", "Press", "panel", "Drennik"), QString());
        nodes = waitForTree([](const QJsonArray &nodes) {
            const std::optional<QJsonObject> card = findNode(nodes, "panel", "Drennik");
            return card && card->value(QStringLiteral("description")).toString().startsWith(QStringLiteral("Up to date"));
        });
        QVERIFY2(!nodes.isEmpty(), "Drennik's card never read \"Up to date\"");
        QCOMPARE(findNode(nodes, "panel", "Drennik")->value(QStringLiteral("description")).toString(),
                 QStringLiteral("Up to date. Current version: 1.3.0"));
        const QStringList runs = m_hub->world().takeRuns();
        QVERIFY2(runs.filter(QStringLiteral("Drennik-Setup-1.3.0.exe\t/VERYSILENT")).size() == 1,
                 qPrintable(runs.join(QLatin1Char('\n'))));
        // Nothing to press on an app that is up to date.
        QVERIFY(!findNode(m_reader->tree("panel", "Drennik"), "push button", "Install"));

        // The reader moves the focus to the last card, below the list's end: the list follows.
        AppCard *last = m_hub->homeScreen()->appList()->cards().last();
        QVERIFY(!isInView(last));
        QCOMPARE(outcome(m_reader->ask({{"op", "focus"}, {"role", "panel"}, {"name", last->row().entry.name()}})),
                 QString());
        QTRY_VERIFY(last->hasFocus());
        QTRY_VERIFY(isInView(last));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
