// Renders the home screen's building blocks offscreen into PNG files, one picture per group,
// so their look can be checked beside the behaviour they implement.

#include "models/install_state.h"
#include "screens/home/app_card.h"
#include "screens/home/app_icon.h"
#include "screens/home/notice_box.h"
#include "screens/home/self_update_banner.h"
#include "support/rows.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/quendra_status_chip.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include <cstdio>
#include <functional>
#include <optional>

using namespace quendra;
using quendra::test::RowValues;
using quendra::test::makeRow;

namespace {

// Binary megabyte as a qint64, so 5 * MB is exactly 5242880 bytes. The fractional sizes below go
// through double and are cast back, which drops the rest: 3.4 * MB is 3565158.4 and becomes
// 3565158.
constexpr qint64 MB = 1048576;

// The frame takes ownership of the content through its layout and is itself returned without a
// parent. Only the width is fixed, margins included, so 360 leaves 312 pixels for the content; the
// height is settled later by adjustSize() in save(). The filled background makes the grabbed
// picture show the palette's window colour behind the widgets.
QWidget *page(QWidget *content, int width) {
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(content);
    frame->setFixedWidth(width);
    return frame;
}

// The label has no parent until the caller puts it into a layout, which then hands it to that
// layout's widget.
QLabel *note(const QString &text) {
    auto *label = new QLabel(text);
    QuendraTheme::setTextStyle(label, QuendraTheme::smallBody(), QuendraTheme::disabledText);
    return label;
}

// Turns the event loop by hand, since main() never calls exec(). It ends when the time is up or
// when `done` returns true, and `done` is asked before each pass, so a condition that already
// holds returns at once. An empty `done` counts as not yet true, which makes the call last the
// full time.
void runEventsFor(int ms, const std::function<bool()> &done = {}) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The order matters: adjustSize() fits the height to the content, show() makes the widgets polish
// and lay themselves out, and the 100 ms of events let pending layout and paint work finish before
// grab() takes the picture. A file that can't be written is reported and returned as false,
// without stopping the run.
bool save(QWidget *frame, const QString &path) {
    frame->adjustSize();
    frame->show();
    runEventsFor(100);
    const bool ok = frame->grab().save(path);
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

// Offscreen there is no mouse to move over a widget, so the enter event is made up. sendEvent()
// delivers it before returning, which is why an event on the stack is enough. No leave event
// follows it here.
void hover(QWidget *widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(widget, &enter);
}

// The spinning border frozen at `progress`.
QuendraActionButton *busyAt(const QString &label, icons::Glyph glyph, qreal progress) {
    // The callback is left empty and the last flag is true; the buttons built directly in
    // buttons() all pass false there.
    auto *button = new QuendraActionButton({label, glyph, {}, true});
    // Paused first, because a running animation would move on during the events that save()
    // processes and the picture would differ from run to run. Setting the time of a paused
    // animation still updates its value: progress 0.25 puts it at a quarter of spinPeriodMs, cut
    // to whole milliseconds.
    button->spin()->pause();
    button->spin()->setCurrentTime(int(progress * QuendraActionButton::spinPeriodMs));
    return button;
}

QWidget *chips() {
    auto *content = new QWidget;
    auto *grid = new QGridLayout(content);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    struct Case {
        InstallState state;
        bool comingSoon;
        const char *text;
    };
    // The coming-soon flag is paired with two different states, so the picture shows whether the
    // state still matters to the chip once the flag is set.
    const Case cases[] = {
        {InstallState::notInstalled, false, "notInstalled"},
        {InstallState::upToDate, false, "upToDate"},
        {InstallState::updateAvailable, false, "updateAvailable"},
        {InstallState::unknown, false, "unknown"},
        {InstallState::unknown, true, "unknown, coming soon"},
        {InstallState::upToDate, true, "upToDate, coming soon"},
    };
    int r = 0;
    for (const Case &c : cases) {
        grid->addWidget(note(QString::fromLatin1(c.text)), r, 0);
        // Left alignment keeps the chip at its own preferred width; without an alignment the grid
        // would stretch it across the cell.
        grid->addWidget(new QuendraStatusChip(c.state, c.comingSoon), r, 1, Qt::AlignLeft);
        ++r;
    }
    return content;
}

QWidget *buttons() {
    auto *content = new QWidget;
    auto *grid = new QGridLayout(content);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(14);
    // As the captions have it, a button with a callback is enabled and one with an empty callback
    // is disabled, so the enabled samples need one even though nobody clicks them.
    const auto noop = [] {};
    int r = 0;
    // Captures the row counter by reference and advances it, so the order of the calls is the
    // order in the picture.
    const auto add = [&](const QString &text, QWidget *widget) {
        grid->addWidget(note(text), r, 0);
        grid->addWidget(widget, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++r;
    };
    add(QStringLiteral("enabled"), new QuendraActionButton({QStringLiteral("Install"), icons::download, noop, false}));
    // The enter event is sent before the button has a parent or is shown, so the hovered look
    // depends on the button remembering it until the page is grabbed.
    auto *hovered = new QuendraActionButton({QStringLiteral("Update"), icons::systemUpdateAlt, noop, false});
    hover(hovered);
    add(QStringLiteral("enabled, hovered"), hovered);
    add(QStringLiteral("disabled"), new QuendraActionButton({QStringLiteral("Downloading…"), icons::downloading, {}, false}));
    auto *disabledHovered = new QuendraActionButton({QStringLiteral("Downloading…"), icons::downloading, {}, false});
    hover(disabledHovered);
    add(QStringLiteral("disabled, hovered"), disabledHovered);
    add(QStringLiteral("busy, t = 0"), busyAt(QStringLiteral("Installing…"), icons::installDesktop, 0.0));
    add(QStringLiteral("busy, t = 0.25"), busyAt(QStringLiteral("Installing…"), icons::installDesktop, 0.25));
    add(QStringLiteral("busy, t = 0.6"), busyAt(QStringLiteral("Installing…"), icons::installDesktop, 0.6));
    add(QStringLiteral("self-update"),
        new QuendraActionButton({QStringLiteral("Update Quendra Core"), icons::systemUpdateAlt, noop, false}));
    add(QStringLiteral("pillFilled"), new QuendraPillButton(QStringLiteral("Sign in"), QuendraTheme::pillFilled(), noop));
    add(QStringLiteral("pillFilled, disabled"), new QuendraPillButton(QStringLiteral("Sign in"), QuendraTheme::pillFilled()));
    add(QStringLiteral("pillOutlined"), new QuendraPillButton(QStringLiteral("Cancel"), QuendraTheme::pillOutlined(), noop));
    add(QStringLiteral("pillOutlined, disabled"),
        new QuendraPillButton(QStringLiteral("Not on this platform"), QuendraTheme::pillOutlined()));
    add(QStringLiteral("narrow pill"), new QuendraPillButton(QStringLiteral("i"), QuendraTheme::pillFilled(), noop));
    // The plain QPushButtons get their look from the application-wide theme alone, so they show
    // what any ordinary button in the program looks like.
    auto *stock = new QPushButton(QStringLiteral("Stock button"));
    add(QStringLiteral("theme's filled button"), stock);
    auto *stockOutlined = new QPushButton(QStringLiteral("Stock outlined"));
    // QPushButton has no outlined variant of its own, so a dynamic property marks it; the text
    // button below uses Qt's built-in flat flag instead. Both are set before the button is first
    // shown.
    stockOutlined->setProperty("outlined", true);
    add(QStringLiteral("theme's outlined button"), stockOutlined);
    auto *text = new QPushButton(QStringLiteral("Text button"));
    text->setFlat(true);
    add(QStringLiteral("theme's text button"), text);
    return content;
}

// Besides the content, it appends the icon tile of each card to `icons`, in row order, so that
// main() can wait for them. The cards own the tiles, so the pointers hold only while the page
// lives.
QWidget *cards(const QString &svgUrl, const QString &pngUrl, QList<AppIcon *> &icons) {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    // The values go by position: name, description, icon URL, installer available, coming soon,
    // state, installed version, released version, then phase, received bytes, total bytes and
    // error. Rows that stop early leave the rest at their defaults. A total of 0 stands for an
    // unknown size, while 5 * MB of 10 * MB shows a half-done download.
    const QList<std::pair<QString, RowValues>> rows = {
        {QStringLiteral("not installed, release known"),
         {QStringLiteral("Brevanta"), QStringLiteral("Roadmaps your whole team can read"), svgUrl, true, false,
          InstallState::notInstalled, std::nullopt, QStringLiteral("2.4.0")}},
        {QStringLiteral("update available"),
         {QStringLiteral("Calmira"), QStringLiteral("Focus timer and daily planner"), pngUrl, true, false,
          InstallState::updateAvailable, QStringLiteral("1.2.0"), QStringLiteral("1.3.0")}},
        {QStringLiteral("unknown, release known"),
         {QStringLiteral("Dovetail"), QStringLiteral("Installed version could not be read"), QString(), true, false,
          InstallState::unknown, QStringLiteral("build-7"), QStringLiteral("3.0.1")}},
        {QStringLiteral("up to date"),
         {QStringLiteral("Eskerra"), QStringLiteral("Notes that link themselves"), svgUrl, true, false,
          InstallState::upToDate, QStringLiteral("5.1.0"), QStringLiteral("5.1.0")}},
        {QStringLiteral("manifest given, no release"),
         {QStringLiteral("Fenwick"), QStringLiteral("Bookkeeping for small shops"), QString(), true, false,
          InstallState::upToDate, QStringLiteral("0.9.2"), std::nullopt}},
        {QStringLiteral("no installer"),
         {QStringLiteral("Gloam"), QStringLiteral("Web only for now"), QString(), false, false, InstallState::unknown,
          std::nullopt, std::nullopt}},
        {QStringLiteral("coming soon"),
         {QStringLiteral("Halcyon"), QStringLiteral("Arriving later this year"), QString(), true, true,
          InstallState::unknown, std::nullopt, std::nullopt}},
        {QStringLiteral("downloading, size known"),
         {QStringLiteral("Brevanta"), QStringLiteral("Roadmaps your whole team can read"), svgUrl, true, false,
          InstallState::updateAvailable, QStringLiteral("2.3.0"), QStringLiteral("2.4.0"), AppActionPhase::downloading,
          5 * MB, 10 * MB}},
        {QStringLiteral("downloading, size unknown"),
         {QStringLiteral("Calmira"), QStringLiteral("Focus timer and daily planner"), pngUrl, true, false,
          InstallState::notInstalled, std::nullopt, QStringLiteral("1.3.0"), AppActionPhase::downloading,
          qint64(3.4 * MB), 0}},
        {QStringLiteral("installing"),
         {QStringLiteral("Eskerra"), QStringLiteral("Notes that link themselves"), svgUrl, true, false,
          InstallState::updateAvailable, QStringLiteral("5.0.0"), QStringLiteral("5.1.0"), AppActionPhase::installing,
          8 * MB, 8 * MB}},
        {QStringLiteral("failed"),
         {QStringLiteral(""), QStringLiteral("Empty name and a failing icon"), QStringLiteral("file:///nonexistent/icon.png"),
          true, false, InstallState::notInstalled, std::nullopt, QStringLiteral("1.0.0"), AppActionPhase::idle, 0, 0,
          QStringLiteral("The installer exited with code 3.")}},
        {QStringLiteral("download stopped at the proxy"),
         {QStringLiteral("Fenwick"), QStringLiteral("Bookkeeping for small shops"), QString(), true, false,
          InstallState::updateAvailable, QStringLiteral("0.9.2"), QStringLiteral("1.0.0"), AppActionPhase::idle, 0, 0,
          QStringLiteral("The proxy server 10.0.0.8:3128 asks for a user name and password, which Quendra Core was not given.")}},
    };
    for (const auto &[caption, values] : rows) {
        column->addWidget(note(caption));
        auto *card = new AppCard(makeRow(values), [] {}, [](const QString &) {});
        icons.append(card->icon());
        // Same freezing as in busyAt(), here at a quarter turn, because the card makes its own
        // button and its spin would otherwise run on while main() waits for the icons.
        if (values.phase == AppActionPhase::installing) {
            card->actionButton()->spin()->pause();
            card->actionButton()->spin()->setCurrentTime(QuendraActionButton::spinPeriodMs / 4);
        }
        column->addWidget(card);
    }
    return content;
}

QWidget *banners() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    const QString notice = QStringLiteral("Quendra Core 1.5.0 is available (you have 1.4.2).");
    // By position: notice, error, phase, received bytes, total bytes. 12 of 48 MB shows a quarter
    // done, and a total of 0 again means that the size is unknown.
    const QList<std::pair<QString, SelfUpdateView>> views = {
        {QStringLiteral("offered"), {notice, std::nullopt, AppActionPhase::idle, 0, 0}},
        {QStringLiteral("downloading, size known"), {notice, std::nullopt, AppActionPhase::downloading, 12 * MB, 48 * MB}},
        {QStringLiteral("downloading, size unknown"), {notice, std::nullopt, AppActionPhase::downloading, qint64(7.25 * MB), 0}},
        {QStringLiteral("installing"), {notice, std::nullopt, AppActionPhase::installing, 48 * MB, 48 * MB}},
        {QStringLiteral("failed"),
         {notice, QStringLiteral("SHA-256 mismatch for QuendraCoreSetup-1.5.0.exe"), AppActionPhase::idle, 0, 0}},
    };
    for (const auto &[caption, view] : views) {
        column->addWidget(note(caption));
        column->addWidget(new SelfUpdateBanner(view, [] {}));
    }
    // The sample repeats the wording of the controller's catalogNoticeText() with an example host,
    // so a change of that text has to be made here too.
    column->addWidget(note(QStringLiteral("catalog notice")));
    column->addWidget(new NoticeBox(QStringLiteral(
        "Using built-in product list (catalog not on quendra.example yet). Install buttons still use live "
        "download manifests when available.")));
    return content;
}

// Writes one vector and one raster icon, so both ways of loading are seen. It must run before the
// cards are built with these URLs. The SVG file is closed, and so fully written, when `svg` goes
// out of scope at the end.
void writeIcons(const QString &dir) {
    QFile svg(dir + QStringLiteral("/icon.svg"));
    if (svg.open(QIODevice::WriteOnly))
        svg.write("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 48 48'>"
                  "<rect x='6' y='6' width='36' height='36' rx='10' fill='#7C6CFF'/>"
                  "<circle cx='24' cy='24' r='9' fill='#F4F4F5'/></svg>");
    // Deliberately not square, 64 by 40, so the picture shows how a tile fits such an image. A new
    // QImage holds undefined pixels until fill() sets them.
    QImage png(64, 40, QImage::Format_ARGB32);
    png.fill(QColor(0x34, 0xD3, 0x99));
    QPainter painter(&png);
    painter.fillRect(QRect(20, 8, 24, 24), QColor(0x05, 0x05, 0x06));
    // The painter has to let go of the image before it is saved.
    painter.end();
    png.save(dir + QStringLiteral("/icon.png"));
}

}  // namespace

int main(int argc, char *argv[]) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value the user has set is kept, which allows running on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Applied before the first widget exists, so that all of them are built under the theme.
    QuendraTheme::dark().applyTo(app);

    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(out);
    // The directory and its icons are deleted when main() returns, so it has to outlive the wait
    // for the tiles below.
    QTemporaryDir scratch;
    writeIcons(scratch.path());
    const QString svgUrl = QUrl::fromLocalFile(scratch.path() + QStringLiteral("/icon.svg")).toString();
    const QString pngUrl = QUrl::fromLocalFile(scratch.path() + QStringLiteral("/icon.png")).toString();

    bool ok = save(page(chips(), 360), out + QStringLiteral("/chips.png"));
    // save() stands to the left of &&, so this page is written even if an earlier one failed,
    // while one failure is enough to make the exit code 1.
    ok = save(page(buttons(), 480), out + QStringLiteral("/buttons.png")) && ok;
    QList<AppIcon *> tiles;
    // Built now but saved only after the wait, since the icons arrive through the event loop.
    QWidget *cardPage = page(cards(svgUrl, pngUrl, tiles), 760);
    // Tiles without a URL keep their letter; wait for the others to report.
    int pending = 0;
    for (AppIcon *tile : tiles) {
        if (tile->url().isEmpty())
            continue;
        ++pending;
        // Connected before any events are processed for this page, so a load that finishes through
        // the event loop isn't missed. The captured counter is a local of main() and outlives the
        // wait.
        QObject::connect(tile, &AppIcon::loadFinished, [&pending] { --pending; });
    }
    // Gives up after five seconds, so an icon that never reports delays the picture but doesn't
    // block it. Testing for <= 0 also copes with a tile that reports more than once.
    runEventsFor(5000, [&] { return pending <= 0; });
    ok = save(cardPage, out + QStringLiteral("/cards.png")) && ok;
    ok = save(page(banners(), 760), out + QStringLiteral("/banners.png")) && ok;
    return ok ? 0 : 1;
}
