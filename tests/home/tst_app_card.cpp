/*
 * Checks the home screen's app tiles, app cards and self-update banner as real widgets, by reading
 * their state, clicking them and sampling rendered pixels. One local HTTP site is filled with
 * good, damaged, misnamed and oversized icons before the first test, and the icon tests fetch from
 * it. The card and banner tests feed in a row or a view, let the event loop apply it, then read
 * the child widgets and count the callbacks that clicks set off. That wait matters: a card does
 * not rebuild inside setRow, so a check made straight after it would read the old contents.
 */
#include "screens/home/app_card.h"
#include "screens/home/app_icon.h"
#include "screens/home/download_progress.h"
#include "screens/home/self_update_banner.h"
#include "support/rows.h"
#include "support/vendor_site.h"
#include "theme/quendra_theme.h"
#include "widgets/quendra_action_button.h"
#include "widgets/quendra_pill_button.h"
#include "widgets/quendra_status_chip.h"

#include <QBuffer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <memory>

using namespace quendra;
using quendra::test::containsColor;
using quendra::test::makeRow;
using quendra::test::render;
using quendra::test::RowValues;
using quendra::test::VendorSite;

namespace {

// Being qint64, it makes the byte counts multiplied from it 64-bit values.
constexpr qint64 MB = 1048576;

// Encodes a 40 by 20 picture of a single colour in memory. With one colour throughout, a test can
// sample the middle of a tile without knowing how the picture was scaled. The format argument
// decides the encoding, so a file's content can disagree with its extension.
QByteArray imageBytes(QColor color, const char *format = "PNG") {
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The rectangle covers the whole view box, so the middle of the drawing is green at any scale.
const QByteArray svgBytes = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                            "<rect width='10' height='10' fill='#00ff00'/></svg>";

// Waits for the tile's fetch to end and tells whether a picture came of it.
bool waitForLoad(AppIcon &icon) {
    // The spy is attached after the tile was constructed, so callers must not run the event loop
    // in between. A signal sent before this line would be missed, and the wait below would run its
    // full 15 seconds.
    QSignalSpy finished(&icon, &AppIcon::loadFinished);
    if (!finished.wait(15000))
        return false;
    // The signal's first argument tells whether a picture was loaded. A false result from this
    // function therefore means either a load reported as failed or no report in time.
    return finished.first().first().toBool();
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot with the suffix _data fills the
// table for the slot of the same name, which then runs once per row and so builds fresh widgets
// each time.
class AppCardTest : public QObject {
    Q_OBJECT
private:
    // Lives from initTestCase to cleanupTestCase. The slots in between only read its files, so
    // they do not depend on one another's changes.
    std::unique_ptr<VendorSite> m_site;

private Q_SLOTS:
    // Runs once, before the other slots. The rows of iconTiles refer to these files by path, so
    // renaming one here means changing its row as well.
    void initTestCase() {
        m_site = std::make_unique<VendorSite>();
        m_site->writeFile(QStringLiteral("icons/app.svg"), svgBytes);
        m_site->writeFile(QStringLiteral("icons/app.png"), imageBytes(QColor(0xff, 0x00, 0xff)));
        // A raster image behind an upper-case extension.
        m_site->writeFile(QStringLiteral("icons/APP.SVG"), imageBytes(QColor(0x00, 0xff, 0xff)));
        m_site->writeFile(QStringLiteral("icons/broken.png"), "not an image");
        m_site->writeFile(QStringLiteral("icons/space name.png"), imageBytes(QColor(0xff, 0x00, 0xff)));
        m_site->writeFile(QStringLiteral("icons/100%.svg"), svgBytes);
        // Formats other than PNG are detected by their content, whatever the name says.
        m_site->writeFile(QStringLiteral("icons/app.bmp.png"), imageBytes(QColor(0xff, 0xff, 0x00), "BMP"));
        // A PNG starts with an 8-byte signature and a 25-byte header chunk, 33 bytes together. The
        // 40 bytes kept still look like a PNG and state its size, but they hold no pixel data.
        m_site->writeFile(QStringLiteral("icons/cut.png"), imageBytes(QColor(0xff, 0x00, 0xff)).left(40));
        // Served at 50 bytes a second, these 16384 bytes would take over five minutes, so the
        // fetch is sure to be under way when the tile is deleted.
        m_site->writeFile(QStringLiteral("icons/slow.png"), QByteArray(16384, 'x'));
        // A real picture, of noise that does not compress: well over 1 MiB.
        QImage noise(800, 800, QImage::Format_ARGB32);
        // Random values fill all four channels, so the 800 x 800 x 4 = 2560000 raw bytes hardly
        // shrink when encoded.
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, QRandomGenerator::global()->generate());
        QByteArray large;
        QBuffer buffer(&large);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
        // Guards the fixture itself: if the file came out at 1 MiB or less, the size-limit row
        // would no longer test the limit. A failure here stops the whole run, as Qt Test skips the
        // tests when initTestCase fails.
        QVERIFY(large.size() > (1 << 20));
        m_site->writeFile(QStringLiteral("icons/large.png"), large);
    }
    void cleanupTestCase() { m_site.reset(); }

    void iconTiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("vector");
        // For a loaded picture this is the colour of the middle pixel. For a failed load it is the
        // colour of the fallback letter, which is looked for anywhere in the tile.
        QTest::addColumn<QColor>("centre");
        const QColor accent = QuendraTheme::color(QuendraTheme::accent);
        QTest::newRow("svg") << "/icons/app.svg" << "Brevanta" << true << true << QColor(0, 255, 0);
        QTest::newRow("png") << "/icons/app.png" << "Brevanta" << true << false << QColor(255, 0, 255);
        // The address ends in .SVG but the bytes are a PNG. Cyan in the middle shows that the
        // upper-case extension did not send them to the SVG renderer.
        QTest::newRow(".SVG is raster") << "/icons/APP.SVG" << "Brevanta" << true << false << QColor(0, 255, 255);
        QTest::newRow("404") << "/icons/missing.png" << "brevanta" << false << false << accent;
        QTest::newRow("svg 404") << "/icons/missing.svg" << "calmira" << false << false << accent;
        // With an empty name the fallback letter is a question mark, which is drawn in the accent
        // colour too.
        QTest::newRow("undecodable") << "/icons/broken.png" << "" << false << false << accent;
        QTest::newRow("bmp named .png") << "/icons/app.bmp.png" << "Brevanta" << true << false << QColor(255, 255, 0);
        // Addresses strict parsing refuses are fetched as the HTTP client sends them.
        QTest::newRow("space in the address") << "/icons/space name.png" << "Brevanta" << true << false << QColor(255, 0, 255);
        // The percent sign is followed by ".s", which is not a pair of hex digits, so the address
        // holds no valid escape there.
        QTest::newRow("lone percent in the address") << "/icons/100%.svg" << "Brevanta" << true << true << QColor(0, 255, 0);
        QTest::newRow("png cut short") << "/icons/cut.png" << "" << false << false << accent;
        // Only web addresses are fetched, and only up to 1 MiB.
        QTest::newRow("local file") << "file:<content>/icons/app.png" << "brevanta" << false << false << accent;
        QTest::newRow("larger than 1 MiB") << "/icons/large.png" << "brevanta" << false << false << accent;
    }
    void iconTiles() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(bool, loaded);
        QFETCH(bool, vector);
        QFETCH(QColor, centre);
        // For the local row, mid(5) drops "file:" and the marker is replaced by the site's folder.
        // That can only happen here, because the folder is not a constant the table could hold.
        const QString url = path.startsWith(QLatin1String("file:"))
            ? QUrl::fromLocalFile(path.mid(5).replace(QStringLiteral("<content>"), m_site->contentDir())).toString()
            : m_site->url() + path;
        AppIcon icon(url, name);
        QCOMPARE(icon.sizeHint(), QSize(56, 56));
        // No event loop has run since construction, so this sees the tile before its icon can
        // arrive: the letter is there from the start.
        QVERIFY(icon.showsFallback());
        QCOMPARE(waitForLoad(icon), loaded);
        // The three flags exclude one another: a failed load leaves only the fallback, and a
        // loaded picture is either vector or raster.
        QCOMPARE(icon.showsFallback(), !loaded);
        QCOMPARE(icon.showsVector(), loaded && vector);
        QCOMPARE(icon.showsRaster(), loaded && !vector);
        const QImage image = render(&icon, Qt::blue);
        // Rounded corner of radius 12, surface behind the picture.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::blue));
        if (loaded) {
            QCOMPARE(image.pixelColor(28, 28), centre);
        } else {
            // Near the left edge and halfway down, the point is clear of both the rounded corners
            // and the letter, so it shows the bare surface.
            QCOMPARE(image.pixelColor(4, 28), QuendraTheme::color(QuendraTheme::surface));
            QVERIFY(containsColor(image, centre, 10));  // the letter
        }
    }

    // The letter is the first character in upper case. Digits stay as they are, an accented letter
    // keeps its accent, and an empty name gives a question mark.
    void fallbackLetter_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("lower case") << "brevanta" << "B";
        QTest::newRow("empty") << "" << "?";
        QTest::newRow("digit") << "7zip" << "7";
        QTest::newRow("accented") << "élan" << "É";
    }
    void fallbackLetter() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(AppIcon::fallbackText(name), letter);
    }

    // The test looks at the end of the whole address and minds case, so "a.svg?v=2" does not count
    // as vector although its path ends in .svg.
    void vectorTestIsExact_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("vector");
        QTest::newRow("svg") << "https://x/a.svg" << true;
        QTest::newRow("upper case") << "https://x/a.SVG" << false;
        QTest::newRow("query after") << "https://x/a.svg?v=2" << false;
        QTest::newRow("png") << "https://x/a.png" << false;
    }
    void vectorTestIsExact() {
        QFETCH(QString, url);
        QFETCH(bool, vector);
        QCOMPARE(AppIcon::isVectorUrl(url), vector);
    }

    // A tile that goes away while its icon is still coming stops the fetch rather than let it
    // run on (at 50 bytes a second this one would take seconds).
    void tileGoneBeforeItsIconArrives() {
        // This second site serves the same folder, so it finds the slow.png written in
        // initTestCase.
        VendorSite slow(VendorSite::Options{m_site->contentDir(), 50});
        // Counts the replies anywhere below the application object. This relies on the tiles' HTTP
        // client being part of that object tree.
        const auto replies = [] { return qApp->findChildren<QNetworkReply *>().size(); };
        // Taken as a baseline, so replies left from elsewhere do not upset the counts below.
        const qsizetype before = replies();
        auto *icon = new AppIcon(slow.url() + QStringLiteral("/icons/slow.png"), QStringLiteral("A"));
        QSignalSpy finished(icon, &AppIcon::loadFinished);
        // Deleting the tile before the request went out would test nothing, so wait until the
        // server has seen it.
        QTRY_VERIFY(slow.requests().contains(QStringLiteral("GET /icons/slow.png")));
        QCOMPARE(replies(), before + 1);
        delete icon;
        // The reply may be deleted through the event loop, hence the retry. One second is far less
        // than the download would need, so a reply that vanishes in time was stopped and did not
        // finish.
        QTRY_COMPARE_WITH_TIMEOUT(replies(), before, 1000);
        // The spy outlives the tile and keeps its count, so this also covers a signal sent during
        // destruction.
        QCOMPARE(finished.size(), 0);
    }

    // The tiles on show share one HTTP client, which goes when the last of them goes.
    void tilesShareOneClientThatGoesWithTheLast() {
        auto *first = new AppIcon(m_site->url() + QStringLiteral("/icons/app.svg"), QStringLiteral("A"));
        auto *second = new AppIcon(m_site->url() + QStringLiteral("/icons/app.png"), QStringLiteral("B"));
        QVERIFY(first->httpClient());
        QCOMPARE(second->httpClient(), first->httpClient());
        QVERIFY(waitForLoad(*second));
        // A QPointer turns null when its object is destroyed, so it can watch the client without
        // keeping it alive.
        const QPointer<QNetworkAccessManager> client = first->httpClient();
        delete first;
        // Gives a deferred deletion the chance to run. Without this pause the next check could
        // pass although the client was already due to go.
        QTest::qWait(50);
        QVERIFY(client);
        delete second;
        QTRY_VERIFY(!client);
        // A new tile gets a client again.
        AppIcon third(m_site->url() + QStringLiteral("/icons/app.png"), QStringLiteral("C"));
        QVERIFY(third.httpClient());
        QVERIFY(waitForLoad(third));
    }

    // "Product page" hands on the address of the row on show, and only a web address.
    void productPageFollowsTheRowAndOnlyOpensWebAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://vendor.example/apps/brevanta" << true;
        QTest::newRow("http") << "http://127.0.0.1:47800/apps/brevanta" << true;
        // Read as the HTTP client reads it, not refused.
        QTest::newRow("space and braces") << "https://vendor.example/apps/{brevanta} studio" << true;
        QTest::newRow("lone percent") << "https://vendor.example/apps/100%" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("UNC path") << "\\\\server\\share\\setup.exe" << false;
        QTest::newRow("file on a share") << "file://server/share/setup.exe" << false;
        QTest::newRow("data") << "data:text/html,<b>hi</b>" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("program") << "calculator:" << false;
    }
    void productPageFollowsTheRowAndOnlyOpensWebAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        // The callback only records the address, so no browser is started.
        QStringList opened;
        RowValues values;
        AppCard card(makeRow(values), [] {}, [&opened](const QString &address) { opened << address; });
        card.resize(700, 200);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        // The same card, rebuilt for a row whose product page moved.
        values.productUrl = url;
        card.setRow(makeRow(values));
        QTRY_COMPARE(card.row().entry.productUrl(), url);
        // Leaves time for the rebuild, in case row() changes before the button does.
        QTest::qWait(20);
        QCOMPARE(card.productButton()->isEnabled(), opens);
        QTest::mouseClick(card.productButton(), Qt::LeftButton);
        // The address is handed on exactly as the row has it, with spaces, braces and percent
        // signs unescaped. For a refused address the click lands on a disabled button and nothing
        // is recorded.
        QCOMPARE(opened, opens ? QStringList{url} : QStringList{});
    }

    void cardShowsItsRow() {
        RowValues values;
        values.name = QStringLiteral("Calmira");
        values.iconUrl = m_site->url() + QStringLiteral("/icons/app.svg");
        values.state = InstallState::updateAvailable;
        values.installed = QStringLiteral("1.2.0");
        values.latest = QStringLiteral("1.3.0");
        int installs = 0;
        QStringList opened;
        AppCard card(makeRow(values), [&installs] { ++installs; }, [&opened](const QString &url) { opened << url; });
        card.resize(700, 200);
        card.show();
        // isVisible is true only when the parents are shown as well, so the visibility checks
        // below need the card on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        QCOMPARE(card.chip()->caption(), QStringLiteral("Update available"));
        QVERIFY(card.actionButton()->isVisible());
        QVERIFY(!card.pill()->isVisible());
        QCOMPARE(card.actionButton()->config().label, QStringLiteral("Update"));
        QVERIFY(card.actionButton()->isActionEnabled());
        QVERIFY(!card.progress()->isVisible());
        QVERIFY(!card.errorLabel()->isVisible());
        QCOMPARE(card.versionLabel()->text(), QStringLiteral("Current version: 1.2.0 · Latest: 1.3.0"));

        QTest::mouseClick(card.actionButton(), Qt::LeftButton, {}, QPoint(10, 22));
        QTest::mouseClick(card.productButton(), Qt::LeftButton);
        QCOMPARE(installs, 1);
        // No product address is set in this test, so the expected one is what the row helper
        // supplies.
        QCOMPARE(opened, QStringList{QStringLiteral("https://example.com/calmira")});

        // Card look: 1 px hairline border around the card fill.
        const QImage image = render(&card, Qt::blue);
        QCOMPARE(image.pixelColor(card.width() / 2, 0), QuendraTheme::color(QuendraTheme::hairline));
        QCOMPARE(image.pixelColor(card.width() / 2, 5), QuendraTheme::color(QuendraTheme::card));
    }

    void cardFollowsTheActionAndRebuildsOncePerTurn() {
        RowValues values;
        values.state = InstallState::notInstalled;
        int installs = 0;
        AppCard card(makeRow(values), [&installs] { ++installs; }, [](const QString &) {});
        card.resize(700, 240);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // Showing the card may cost rebuilds of its own, so the count is taken afterwards and
        // compared relatively.
        const int builds = card.buildCount();

        // A burst of progress reports costs one rebuild.
        values.phase = AppActionPhase::downloading;
        values.total = 10 * MB;
        for (int i = 0; i <= 1000; ++i) {
            // Multiplying before dividing makes the last step exact: 1000 * 5 * 1048576 / 1000 =
            // 5242880, which is half of the 10 MB total.
            values.received = i * 5 * MB / 1000;
            card.setRow(makeRow(values));
        }
        // The loop never returned to the event loop, so none of the 1001 calls has led to a
        // rebuild yet.
        QCOMPARE(card.buildCount(), builds);
        QTRY_COMPARE(card.buildCount(), builds + 1);
        // Allows a second queued rebuild to show itself. The count must still be up by one only.
        QTest::qWait(20);
        QCOMPARE(card.buildCount(), builds + 1);
        QVERIFY(card.progress()->isVisible());
        QCOMPARE(card.progress()->caption(), QStringLiteral("Downloading… 50% (5.0 / 10.0 MB)"));
        QCOMPARE(card.progress()->value(), std::optional<qreal>(0.5));
        QCOMPARE(card.actionButton()->config().label, QStringLiteral("Downloading…"));
        // During an action the button stays on show but ignores clicks, so an install cannot be
        // started twice.
        QTest::mouseClick(card.actionButton(), Qt::LeftButton, {}, QPoint(10, 22));
        QCOMPARE(installs, 0);

        // Installing: the border spins, the bar is indeterminate.
        values.phase = AppActionPhase::installing;
        card.setRow(makeRow(values));
        QTRY_VERIFY(card.actionButton()->config().busy);
        QCOMPARE(card.actionButton()->config().label, QStringLiteral("Installing…"));
        QCOMPARE(card.actionButton()->spin()->state(), QAbstractAnimation::Running);
        // The byte counts still stand at 5 of 10 MB. The phase alone makes the bar indeterminate.
        QCOMPARE(card.progress()->value(), std::nullopt);
        QCOMPARE(card.progress()->caption(), QStringLiteral("Running installer…"));
        QTest::mouseClick(card.actionButton(), Qt::LeftButton, {}, QPoint(10, 22));
        QCOMPARE(installs, 0);

        // Failed: back to idle with the error under the card.
        values.phase = AppActionPhase::idle;
        values.error = QStringLiteral("The installer exited with code 3.");
        card.setRow(makeRow(values));
        QTRY_VERIFY(card.errorLabel()->isVisible());
        QCOMPARE(card.errorLabel()->text(), QStringLiteral("The installer exited with code 3."));
        QVERIFY(!card.progress()->isVisible());
        QCOMPARE(card.actionButton()->spin()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(card.actionButton()->config().label, QStringLiteral("Install"));
        QTest::mouseClick(card.actionButton(), Qt::LeftButton, {}, QPoint(10, 22));
        QCOMPARE(installs, 1);
    }

    void cardPills() {
        RowValues upToDate;
        upToDate.state = InstallState::upToDate;
        upToDate.installed = QStringLiteral("5.1.0");
        upToDate.latest = QStringLiteral("5.1.0");
        AppCard card(makeRow(upToDate), [] {}, [](const QString &) {});
        // This card is never shown, so isVisible would be false for every child. isVisibleTo asks
        // whether the child would show if the card did. No wait is needed either, as the
        // constructor fills the card at once.
        QVERIFY(card.pill()->isVisibleTo(&card));
        QVERIFY(!card.actionButton()->isVisibleTo(&card));
        QCOMPARE(card.pill()->text(), QStringLiteral("Not on this platform"));
        QVERIFY(!card.pill()->isEnabled());
        QCOMPARE(card.pill()->pillStyle(), QuendraTheme::pillOutlined());
        QCOMPARE(card.chip()->caption(), QStringLiteral("Up to date"));

        RowValues comingSoon;
        comingSoon.comingSoon = true;
        comingSoon.state = InstallState::unknown;
        comingSoon.latest.reset();
        card.setRow(makeRow(comingSoon));
        // The rebuild comes from the event loop and not from painting, so it also reaches a card
        // that is not on screen.
        QTRY_COMPARE(card.pill()->text(), QStringLiteral("Coming soon"));
        QCOMPARE(card.chip()->caption(), QStringLiteral("Coming soon"));
        QVERIFY(!card.versionLabel()->isVisibleTo(&card));
    }

    void selfUpdateBanner() {
        int updates = 0;
        const QString notice = QStringLiteral("Quendra Core 1.5.0 is available (you have 1.4.2).");
        SelfUpdateBanner banner({notice, std::nullopt, AppActionPhase::idle, 0, 0}, [&updates] { ++updates; });
        banner.resize(600, 140);
        banner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&banner));
        QCOMPARE(banner.noticeLabel()->text(), notice);
        QVERIFY(!banner.errorLabel()->isVisible());
        QVERIFY(!banner.progress()->isVisible());
        QVERIFY(banner.updateButton()->isVisible());
        QCOMPARE(banner.updateButton()->config().label, QStringLiteral("Update Quendra Core"));
        QCOMPARE(banner.updateButton()->config().icon, icons::systemUpdateAlt);
        QVERIFY(!banner.updateButton()->config().busy);
        QTest::mouseClick(banner.updateButton(), Qt::LeftButton, {}, QPoint(10, 22));
        QCOMPARE(updates, 1);

        // Amber box: 0.12 fill, 0.35 border over the page background.
        const QImage image = render(&banner, QuendraTheme::color(QuendraTheme::pageBackground));
        // Sampled 6 px in from the right edge at half height, which is inside the border and away
        // from the text.
        const QColor fill = image.pixelColor(banner.width() - 6, banner.height() / 2);
        // Blends each channel as 0.88 of the page plus 0.12 of the amber. Red gives 4.4 + 30.12 =
        // 34.52, so 35, and the whole colour is (35, 27, 10). The tolerance of 2 below allows for
        // rounding while painting.
        const QColor amberOverPage(qRound(0x05 * 0.88 + 0xFB * 0.12), qRound(0x05 * 0.88 + 0xBF * 0.12), qRound(0x06 * 0.88 + 0x24 * 0.12));
        QVERIFY2(quendra::test::colorDistance(fill, amberOverPage) <= 2, qPrintable(fill.name()));

        banner.setView({notice, std::nullopt, AppActionPhase::downloading, 12 * MB, 48 * MB});
        QTRY_VERIFY(banner.progress()->isVisible());
        // Unlike the card, which keeps its button and changes the label, the banner hides the
        // button while the update runs.
        QVERIFY(!banner.updateButton()->isVisible());
        QCOMPARE(banner.progress()->caption(), QStringLiteral("Downloading update… 25% (12.0 / 48.0 MB)"));

        banner.setView({notice, std::nullopt, AppActionPhase::installing, 48 * MB, 48 * MB});
        QTRY_COMPARE(banner.progress()->caption(), QStringLiteral("Installing update and restarting…"));
        // All 48 MB have arrived, yet the bar is indeterminate and not full, because the
        // installing phase has no measurable progress.
        QCOMPARE(banner.progress()->value(), std::nullopt);

        banner.setView({notice, QStringLiteral("SHA-256 mismatch"), AppActionPhase::idle, 0, 0});
        QTRY_VERIFY(banner.errorLabel()->isVisible());
        QCOMPARE(banner.errorLabel()->text(), QStringLiteral("SHA-256 mismatch"));
        QCOMPARE(banner.errorLabel()->palette().color(QPalette::WindowText), QuendraTheme::color(QuendraTheme::red));
        // An error brings the idle layout back, with a working button for another try.
        QVERIFY(banner.updateButton()->isVisible());
        QVERIFY(banner.updateButton()->isActionEnabled());
        QVERIFY(!banner.progress()->isVisible());
    }
};

// The test class with Q_OBJECT is defined in this .cpp file, so the output of moc has to be
// included below it.
QTEST_MAIN(AppCardTest)
#include "tst_app_card.moc"
