#include "support/rows.h"
#include "theme/material_icons.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/quendra_status_chip.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>
#include <QResource>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QTest>
#include <QVariantAnimation>

#include <cmath>

using namespace quendra;
using quendra::test::colorDistance;
using quendra::test::containsColor;
using quendra::test::render;

Q_DECLARE_METATYPE(quendra::InstallState)

namespace {

const QColor background(0, 0, 255);

QColor c(QRgb argb) { return QColor::fromRgba(argb); }

void hover(QWidget *widget) {
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(widget, &enter);
}

void leave(QWidget *widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

// The widget at the size it was given, on the blue background.
QImage renderAtSize(QWidget *widget) {
    widget->ensurePolished();
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(background);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Pixels tinted by the accent: red well above blue (the pills are black, grey or white).
int accentPixels(const QImage &image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.red() - p.blue() > 40 && p.red() - p.green() > 20)
                ++count;
        }
    return count;
}

// The border colour the behaviour describes at clockwise angle `turns` (0..1 from 3 o'clock)
// for spin progress t, before compositing.
QColor expectedBorder(qreal turns, qreal t) {
    struct Stop {
        qreal at;
        QColor color;
    };
    const Stop stops[] = {{0.00, c(0xFFFF6A2B)}, {0.12, c(0xFFFF6A2B)}, {0.35, c(0x001A1A1A)},
                          {0.65, c(0x001A1A1A)}, {0.88, c(0xFFFF7D45)}, {1.00, c(0xFFFF6A2B)}};
    if (turns < t)
        return stops[0].color;
    const qreal s = (turns - t) / (1 - t);
    for (int i = 1; i < 6; ++i) {
        if (s <= stops[i].at) {
            const qreal f = (s - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            const QColor a = stops[i - 1].color, b = stops[i].color;
            return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f), float(a.greenF() + (b.greenF() - a.greenF()) * f),
                                    float(a.blueF() + (b.blueF() - a.blueF()) * f), float(a.alphaF() + (b.alphaF() - a.alphaF()) * f));
        }
    }
    return stops[5].color;
}

}  // namespace

class ButtonsAndChipsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QuendraTheme::dark().applyTo(*qApp); }

    void iconFontHoldsEveryGlyph_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<char32_t>("codePoint");
        QTest::newRow("download") << "download" << U'\xf090';
        QTest::newRow("system_update_alt") << "system_update_alt" << U'\xe8d7';
        QTest::newRow("downloading") << "downloading" << U'\xf001';
        QTest::newRow("install_desktop") << "install_desktop" << U'\xeb71';
        QTest::newRow("cloud_off") << "cloud_off" << U'\xe2c1';
        QTest::newRow("logout") << "logout" << U'\xe9ba';
        QTest::newRow("refresh") << "refresh" << U'\xe5d5';
        QTest::newRow("visibility") << "visibility" << U'\xe8f4';
        QTest::newRow("visibility_off") << "visibility_off" << U'\xe8f5';
        QTest::newRow("alternate_email") << "alternate_email" << U'\xe0e6';
        QTest::newRow("lock") << "lock" << U'\xe897';
        QTest::newRow("arrow_back") << "arrow_back" << U'\xe5c4';
    }
    void iconFontHoldsEveryGlyph() {
        QFETCH(QString, name);
        QFETCH(char32_t, codePoint);
        const std::optional<icons::Glyph> glyph = icons::byName(name);
        QVERIFY(glyph);
        QCOMPARE(glyph->codePoint, codePoint);
        QCOMPARE(icons::fontFamily(), QStringLiteral("Material Icons"));
        QVERIFY(QFontMetricsF(icons::font(18)).inFontUcs4(codePoint));
        // The embedded font itself, not a font of the same family installed on the machine.
        const QRawFont embedded(QResource(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")).uncompressedData(), 18);
        QVERIFY(embedded.isValid());
        QVERIFY(embedded.supportsCharacter(codePoint));
    }

    void pillSizes_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("outlined");
        QTest::newRow("filled, narrower than the padding") << "i" << false;
        QTest::newRow("filled, long") << "Create account and continue" << false;
        QTest::newRow("outlined") << "Not on this platform" << true;
        QTest::newRow("outlined, empty") << "" << true;
    }
    void pillSizes() {
        QFETCH(QString, label);
        QFETCH(bool, outlined);
        const PillStyle style = outlined ? QuendraTheme::pillOutlined() : QuendraTheme::pillFilled();
        QuendraPillButton pill(label, style, [] {});
        const int content = int(std::ceil(QFontMetricsF(style.font()).horizontalAdvance(label)));
        QCOMPARE(pill.sizeHint(), QSize(content + 44, 44));

        // A stock push button under the theme gets the same pill (Qt sizes an empty one as "XXXX").
        if (label.isEmpty())
            return;
        QPushButton stock(label);
        stock.setProperty("outlined", outlined);
        stock.ensurePolished();
        QCOMPARE(stock.sizeHint().height(), 44);
        QVERIFY2(std::abs(stock.sizeHint().width() - (content + 44)) <= 1, qPrintable(QString::number(stock.sizeHint().width())));
    }

    void pillColors_data() {
        QTest::addColumn<bool>("outlined");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("fill");   // invalid: none, the background shows
        QTest::addColumn<QColor>("label");
        QTest::newRow("filled") << false << true << c(0xFFFF6A2B) << c(0xFFFFFFFF);
        QTest::newRow("filled, disabled") << false << false << c(0xFF2A2A2A) << c(0xFF6B7280);
        QTest::newRow("outlined") << true << true << QColor() << c(0xFF9CA3AF);
        QTest::newRow("outlined, disabled") << true << false << QColor() << c(0xFF6B7280);
    }
    void pillColors() {
        QFETCH(bool, outlined);
        QFETCH(bool, enabled);
        QFETCH(QColor, fill);
        QFETCH(QColor, label);
        QuendraPillButton pill(QStringLiteral("Wide enough label"),
                               outlined ? QuendraTheme::pillOutlined() : QuendraTheme::pillFilled(),
                               enabled ? std::function<void()>([] {}) : std::function<void()>());
        QCOMPARE(pill.isEnabled(), enabled);
        const QImage image = render(&pill, background);
        const int w = image.width();
        // Stadium: corners stay background, the radius is half the height.
        QCOMPARE(image.pixelColor(1, 1), background);
        QCOMPARE(image.pixelColor(w - 2, 42), background);
        QCOMPARE(image.pixelColor(12, 22), fill.isValid() ? fill : background);
        if (outlined) {
            QCOMPARE(image.pixelColor(w / 2, 0), c(0xFF2A2A2A));
            QCOMPARE(image.pixelColor(w / 2, 43), c(0xFF2A2A2A));
        }
        QVERIFY(containsColor(image, label, 10));
    }

    void pillHoverOverlay() {
        QuendraPillButton pill(QStringLiteral("Sign in"), QuendraTheme::pillFilled(), [] {});
        const QColor plain = render(&pill).pixelColor(12, 22);
        pill.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pill));
        QTest::mouseMove(&pill, QPoint(12, 22));
        QTRY_VERIFY(pill.underMouse());
        const QColor hovered = render(&pill).pixelColor(12, 22);
        // White at 0.08 over the accent.
        QCOMPARE(plain, c(0xFFFF6A2B));
        QVERIFY2(colorDistance(hovered, QColor(255, 118, 60)) <= 2, qPrintable(hovered.name()));
    }

    void actionButtonLooks() {
        QuendraActionButton enabled({QStringLiteral("Install"), icons::download, [] {}, false});
        QuendraActionButton disabled({QStringLiteral("Downloading…"), icons::downloading, {}, false});
        QuendraActionButton busy({QStringLiteral("Installing…"), icons::installDesktop, {}, true});
        const QFontMetricsF metrics([] { QFont f = QuendraTheme::body(); f.setPixelSize(14); return f; }());
        QCOMPARE(enabled.sizeHint(), QSize(18 + 8 + int(std::ceil(metrics.horizontalAdvance("Install"))) + 44, 44));
        QCOMPARE(busy.sizeHint(), QSize(18 + 8 + int(std::ceil(metrics.horizontalAdvance("Installing…"))) + 44 + 4, 44));

        const QImage on = render(&enabled);
        QCOMPARE(on.pixelColor(14, 22), c(0xFF000000));
        QVERIFY(containsColor(on, c(0xFFFFFFFF), 6));
        QCOMPARE(accentPixels(on), 0);
        QCOMPARE(enabled.cursor().shape(), Qt::PointingHandCursor);

        const QImage off = render(&disabled);
        QCOMPARE(off.pixelColor(14, 22), c(0xFF2A2A2A));
        QVERIFY(containsColor(off, c(0xFF6B7280), 6));
        QVERIFY(!containsColor(off, c(0xFFFFFFFF), 40));
        QCOMPARE(disabled.cursor().shape(), Qt::ArrowCursor);

        // Busy without an action: active look, arrow cursor.
        const QImage spinning = render(&busy);
        QCOMPARE(spinning.pixelColor(16, 24), c(0xFF000000));
        QVERIFY(containsColor(spinning, c(0xFFFFFFFF), 6));
        QCOMPARE(busy.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!busy.isActionEnabled());
        QVERIFY(busy.isActive());
    }

    void hoverOutlineOnlyWhileEnabled() {
        QuendraActionButton enabled({QStringLiteral("Update"), icons::systemUpdateAlt, [] {}, false});
        QuendraActionButton disabled({QStringLiteral("Downloading…"), icons::downloading, {}, false});
        hover(&enabled);
        hover(&disabled);
        QVERIFY(enabled.isHovered());
        QVERIFY(disabled.isHovered());
        // The accent outline lies under the pill's fill and shows along its rim.
        QVERIFY(accentPixels(render(&enabled, Qt::black)) > 10);
        QCOMPARE(accentPixels(render(&disabled, Qt::black)), 0);
        leave(&enabled);
        QVERIFY(!enabled.isHovered());
        QCOMPARE(accentPixels(render(&enabled, Qt::black)), 0);
    }

    void spinningBorder_data() {
        QTest::addColumn<qreal>("t");
        QTest::newRow("t = 0.25") << 0.25;
        QTest::newRow("t = 0.6") << 0.6;
    }
    void spinningBorder() {
        QFETCH(qreal, t);
        QuendraActionButton button({QStringLiteral("Installing a long app name"), icons::installDesktop, {}, true});
        button.spin()->pause();
        button.spin()->setCurrentTime(int(std::lround(t * QuendraActionButton::spinPeriodMs)));
        QCOMPARE(button.spin()->currentValue().toReal(), t);
        const QImage image = render(&button, background);
        const int w = image.width(), h = image.height();
        const QPointF centre(w / 2.0, h / 2.0);

        // Points in the middle of the 2 px stroke along both straight edges and at both ends.
        QList<QPoint> points;
        for (int x = h / 2 + 2; x < w - h / 2 - 2; x += 3) {
            points << QPoint(x, 1) << QPoint(x, h - 2);
        }
        points << QPoint(1, h / 2) << QPoint(w - 2, h / 2);
        int solid = 0, clear = 0;
        for (const QPoint &p : points) {
            const QPointF d = QPointF(p) + QPointF(0.5, 0.5) - centre;
            qreal turns = std::atan2(d.y(), d.x()) / (2 * M_PI);  // clockwise on screen, y down
            if (turns < 0)
                turns += 1;
            const QColor want = expectedBorder(turns, t);
            const QColor got = image.pixelColor(p);
            if (want.alphaF() > 0.97) {
                ++solid;
                QVERIFY2(colorDistance(got, want) <= 24, qPrintable(QStringLiteral("at %1,%2 (%3 turns): %4, want %5")
                                                                     .arg(p.x()).arg(p.y()).arg(turns).arg(got.name(), want.name())));
            } else if (want.alphaF() < 0.03) {
                ++clear;
                QVERIFY2(colorDistance(got, background) <= 24, qPrintable(QStringLiteral("at %1,%2 (%3 turns): %4, want clear")
                                                                          .arg(p.x()).arg(p.y()).arg(turns).arg(got.name())));
            }
        }
        QVERIFY(solid > 10);
        QVERIFY(clear > 3);
    }

    void spinGradientHoldsItsFirstColourBeforeTheStart() {
        // Everything from 3 o'clock clockwise up to the start angle is plain accent.
        QImage image(200, 200, QImage::Format_ARGB32);
        image.fill(background);
        QPainter painter(&image);
        painter.fillRect(image.rect(), QBrush(detail::spinGradient(QRectF(image.rect()), 0.5)));
        painter.end();
        for (const QPoint p : {QPoint(190, 110), QPoint(150, 190), QPoint(100, 190), QPoint(20, 110)})
            QVERIFY2(colorDistance(image.pixelColor(p), c(0xFFFF6A2B)) <= 6, qPrintable(image.pixelColor(p).name()));
        // Just past 9 o'clock the squeezed pattern starts again with accent, fading out by
        // about 10:30 and back in towards 3 o'clock.
        QVERIFY(colorDistance(image.pixelColor(100, 10), background) <= 24);
    }

    void tapsRunOnlyWhileEnabled_data() {
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("runs");
        QTest::newRow("enabled") << true << false << QPoint(30, 22) << 1;
        QTest::newRow("enabled, transparent corner") << true << false << QPoint(1, 1) << 1;
        QTest::newRow("disabled") << false << false << QPoint(30, 22) << 0;
        QTest::newRow("busy without action") << false << true << QPoint(30, 22) << 0;
    }
    void tapsRunOnlyWhileEnabled() {
        QFETCH(bool, withAction);
        QFETCH(bool, busy);
        QFETCH(QPoint, at);
        QFETCH(int, runs);
        int count = 0;
        std::function<void()> action;
        if (withAction)
            action = [&count] { ++count; };
        QuendraActionButton button({QStringLiteral("Install"), icons::download, action, busy});
        button.resize(button.sizeHint());
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(&button, Qt::LeftButton, {}, at);
        QTest::mouseClick(&button, Qt::RightButton, {}, at);
        QCOMPARE(count, runs);
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    }

    void spinFollowsBusy() {
        QuendraActionButton button({QStringLiteral("Installing…"), icons::installDesktop, {}, true});
        QCOMPARE(button.spin()->state(), QAbstractAnimation::Running);
        QCOMPARE(button.spin()->duration(), 1400);
        QTRY_VERIFY(button.spin()->currentTime() > 50);

        // A rebuild that keeps busy leaves the running spin alone.
        const int before = button.spin()->currentTime();
        button.setConfig({QStringLiteral("Installing…"), icons::installDesktop, {}, true});
        QCOMPARE(button.spin()->state(), QAbstractAnimation::Running);
        QVERIFY(button.spin()->currentTime() >= before);

        // Not busy: stopped at once and back to 0.
        button.setConfig({QStringLiteral("Install"), icons::download, [] {}, false});
        QCOMPARE(button.spin()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(button.spin()->currentTime(), 0);
        QCOMPARE(button.spin()->currentValue().toReal(), 0.0);

        // Busy again: from 0.
        button.setConfig({QStringLiteral("Installing…"), icons::installDesktop, {}, true});
        QCOMPARE(button.spin()->state(), QAbstractAnimation::Running);
        QVERIFY(button.spin()->currentTime() < before);
    }

    void chips_data() {
        QTest::addColumn<InstallState>("state");
        QTest::addColumn<bool>("comingSoon");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("captionColor");
        const QColor neutral = c(0xFF2A2A2A), muted = c(0xFF9CA3AF);
        QTest::newRow("coming soon") << InstallState::notInstalled << true << "Coming soon" << false << neutral << muted;
        QTest::newRow("coming soon, unknown") << InstallState::unknown << true << "Coming soon" << false << neutral << muted;
        QTest::newRow("coming soon but up to date") << InstallState::upToDate << true << "Up to date" << false
                                                    << c(0xFF34D399) << c(0xFF34D399);
        QTest::newRow("not installed") << InstallState::notInstalled << false << "Not installed" << false << neutral << muted;
        QTest::newRow("up to date") << InstallState::upToDate << false << "Up to date" << false << c(0xFF34D399)
                                    << c(0xFF34D399);
        QTest::newRow("update available") << InstallState::updateAvailable << false << "Update available" << true
                                          << c(0xFF7C6CFF) << c(0xFFFFFFFF);
        QTest::newRow("unknown") << InstallState::unknown << false << "Status unknown" << false << neutral << muted;
    }
    void chips() {
        QFETCH(InstallState, state);
        QFETCH(bool, comingSoon);
        QFETCH(QString, caption);
        QFETCH(bool, filled);
        QFETCH(QColor, color);
        QFETCH(QColor, captionColor);
        QuendraStatusChip chip(state, comingSoon);
        QCOMPARE(chip.caption(), caption);
        QCOMPARE(chip.sizeHint(), QSize(int(std::ceil(QFontMetricsF(QuendraTheme::smallBody()).horizontalAdvance(caption))) + 24, 28));
        const QImage image = render(&chip, background);
        const int w = image.width();
        QCOMPARE(image.pixelColor(0, 0), background);
        QCOMPARE(image.pixelColor(w / 2, 0), color);
        QCOMPARE(image.pixelColor(w / 2, 27), color);
        QCOMPARE(image.pixelColor(6, 14), filled ? color : background);
        QVERIFY(containsColor(image, captionColor, 10));
    }

    // Scroll bars: no arrow buttons, the track 8 px clear of each end, a handle at least 24 px
    // long whose length is the visible share, a slim rounded handle 6 px in from each side.
    void scrollBars_data() {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("pageStep");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("handleStart");  // along the bar, in px
        QTest::addColumn<int>("handleLength");
        QTest::newRow("vertical, top") << Qt::Vertical << 100 << 50 << 0 << 8 << 94;
        QTest::newRow("vertical, bottom") << Qt::Vertical << 100 << 50 << 100 << 198 << 94;
        QTest::newRow("vertical, long content") << Qt::Vertical << 100000 << 10 << 0 << 8 << 24;
        QTest::newRow("horizontal, end") << Qt::Horizontal << 100 << 50 << 100 << 198 << 94;
    }
    void scrollBars() {
        QFETCH(Qt::Orientation, orientation);
        QFETCH(int, maximum);
        QFETCH(int, pageStep);
        QFETCH(int, value);
        QFETCH(int, handleStart);
        QFETCH(int, handleLength);
        QScrollBar bar(orientation);
        bar.setRange(0, maximum);
        bar.setPageStep(pageStep);
        bar.setValue(value);
        const bool vertical = orientation == Qt::Vertical;
        QCOMPARE(vertical ? bar.sizeHint().width() : bar.sizeHint().height(), 20);
        bar.resize(vertical ? QSize(20, 300) : QSize(300, 20));
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = orientation;
        option.minimum = 0;
        option.maximum = maximum;
        option.pageStep = pageStep;
        option.sliderPosition = value;
        option.sliderValue = value;
        QStyle *style = bar.style();
        QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
        QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());
        const QRect slider = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        QCOMPARE(vertical ? slider.top() : slider.left(), handleStart);
        QCOMPARE(vertical ? slider.height() : slider.width(), handleLength);

        const QImage image = renderAtSize(&bar);
        const QColor handle = QuendraTheme::color(QuendraTheme::border);
        auto at = [&](int along, int across) { return vertical ? image.pixelColor(across, along) : image.pixelColor(along, across); };
        const int middle = handleStart + handleLength / 2;
        QCOMPARE(at(middle, 10), handle);
        QCOMPARE(at(middle, 3), background);   // inside the 6 px inset
        QCOMPARE(at(middle, 16), background);
        QCOMPARE(at(3, 10), background);       // the 8 px clear of the ends
        QCOMPARE(at(296, 10), background);
        QCOMPARE(at(handleStart > 8 ? handleStart - 2 : handleStart + handleLength + 2, 10), background);
    }

    // A click on the track beside the handle turns a page, so the drawn track is the live one.
    void scrollBarTrackTurnsPages() {
        QScrollBar bar(Qt::Vertical);
        bar.setRange(0, 100);
        bar.setPageStep(50);
        bar.setValue(100);
        bar.resize(20, 300);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(10, 100));
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(10, 100));
        QCOMPARE(bar.value(), 50);
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(10, 4));  // the clear end: nothing
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(10, 4));
        QCOMPARE(bar.value(), 50);
    }

    // Nothing to scroll: nothing drawn.
    void scrollBarWithoutRangeIsBlank() {
        QScrollBar bar(Qt::Vertical);
        bar.setRange(0, 0);
        bar.resize(20, 300);
        const QImage image = renderAtSize(&bar);
        QVERIFY(!containsColor(image, QuendraTheme::color(QuendraTheme::border), 0));
    }

    // Tool buttons draw their label in the muted text colour and no panel, even held down.
    void toolButtonIsLabelOnly() {
        QToolButton button;
        button.setText(QStringLiteral("\u2588\u2588"));
        button.resize(48, 48);
        button.setDown(true);
        const QImage image = renderAtSize(&button);
        QCOMPARE(image.pixelColor(1, 1), background);
        QCOMPARE(image.pixelColor(46, 46), background);
        QVERIFY(containsColor(image, QuendraTheme::color(QuendraTheme::mutedText), 0));
    }
};

QTEST_MAIN(ButtonsAndChipsTest)
#include "tst_buttons_and_chips.moc"
