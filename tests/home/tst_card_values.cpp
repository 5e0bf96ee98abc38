/*
 * Tests, with tables of inputs and expected results, how a card's texts, progress value and action
 * control are derived from an app's state. Most checks call the functions that compute these
 * values directly, and only the progress test creates widgets, which it never shows. Nothing here
 * uses the network or waits for the event loop. The tables record the order of precedence between
 * conditions that hold at once, such as an app that is up to date while an installer runs, so a
 * changed rule shows up as a single named row.
 */
#include "screens/home/app_card.h"
#include "screens/home/download_progress.h"
#include "support/rows.h"

#include <QTest>

using namespace quendra;
using quendra::test::makeRow;
using quendra::test::RowValues;

using OptionalText = std::optional<QString>;
using OptionalValue = std::optional<qreal>;
// Qt Test stores table cells through the meta-type system: addColumn records the type and QFETCH
// checks against it. Types that serve as columns therefore have to be declared.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalValue)
Q_DECLARE_METATYPE(quendra::InstallState)
Q_DECLARE_METATYPE(quendra::AppActionPhase)

namespace {
constexpr qint64 MB = 1048576;
// Gives the tables an empty cell of the right type. A bare std::nullopt would have a type of its
// own and not match the column.
const OptionalText none;
}  // namespace

// Each test slot takes one row from its _data slot and builds its inputs anew, so rows do not
// affect one another.
class CardValuesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionCaption_data() {
        QTest::addColumn<InstallState>("state");
        QTest::addColumn<OptionalText>("installed");
        QTest::addColumn<OptionalText>("latest");
        QTest::addColumn<bool>("comingSoon");
        QTest::addColumn<OptionalText>("caption");
        // The texts hold a middle dot, which is not ASCII, so they are decoded explicitly as
        // UTF-8.
        const auto s = [](const char *text) { return OptionalText(QString::fromUtf8(text)); };
        QTest::newRow("update available") << InstallState::updateAvailable << s("1.2.0") << s("1.3.0") << false
                                          << s("Current version: 1.2.0 · Latest: 1.3.0");
        // With an update available both versions are printed, even when the installed one is
        // empty. That leaves two spaces in a row before the dot.
        QTest::newRow("update available, empty installed") << InstallState::updateAvailable << s("") << s("1.3.0") << false
                                                           << s("Current version:  · Latest: 1.3.0");
        QTest::newRow("not installed") << InstallState::notInstalled << none << s("2.0.0") << false
                                       << s("Latest version: 2.0.0");
        QTest::newRow("up to date") << InstallState::upToDate << s("5.1.0") << s("5.1.0") << false
                                    << s("Current version: 5.1.0");
        QTest::newRow("installed, no release") << InstallState::upToDate << s("0.9") << none << false
                                               << s("Current version: 0.9");
        // Outside the update case an empty installed version counts as none, so the caption falls
        // back to the latest release.
        QTest::newRow("empty installed, release") << InstallState::notInstalled << s("") << s("1.0.0") << false
                                                  << s("Latest version: 1.0.0");
        // The installed version is shown as it stands, even if it cannot be compared, and it takes
        // precedence over the known release.
        QTest::newRow("unknown with unreadable version") << InstallState::unknown << s("build-7") << s("3.0.1") << false
                                                         << s("Current version: build-7");
        QTest::newRow("nothing known") << InstallState::unknown << none << none << false << none;
        // An empty release version counts as none too, so the card has no caption rather than a
        // label with nothing after it.
        QTest::newRow("empty release version") << InstallState::unknown << none << s("") << false << none;
        // Coming soon outranks both known versions and suppresses the caption.
        QTest::newRow("coming soon") << InstallState::unknown << s("1.0.0") << s("2.0.0") << true << none;
    }
    void versionCaption() {
        QFETCH(InstallState, state);
        QFETCH(OptionalText, installed);
        QFETCH(OptionalText, latest);
        QFETCH(bool, comingSoon);
        QFETCH(OptionalText, caption);
        AppInstallStatus status;
        status.state = state;
        status.installed.version = installed;
        // Without a latest version the status keeps no release at all, which differs from a
        // release whose version is empty. The other release fields are filler that no expected
        // caption contains.
        if (latest)
            status.latest = AppRelease(*latest, QStringLiteral("https://x/s.exe"), QStringLiteral("s.exe"), std::nullopt);
        QCOMPARE(detail::versionCaption(status, comingSoon), caption);
    }

    void downloadLabel_data() {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("label");
        QTest::newRow("half") << 5 * MB << 10 * MB << QStringLiteral("Downloading… 50% (5.0 / 10.0 MB)");
        // A total of zero or less means the size is unknown, so the label has no percentage and no
        // second number. The casts are needed because a cell's type must match its column: 3.4 *
        // MB is a double.
        QTest::newRow("size unknown") << qint64(3.4 * MB) << qint64(0) << QStringLiteral("Downloading… 3.4 MB");
        QTest::newRow("negative size") << 2 * MB << qint64(-1) << QStringLiteral("Downloading… 2.0 MB");
        // Even a total of one byte counts as known, so the long form is used although both amounts
        // round to 0.0.
        QTest::newRow("nothing yet, one byte expected") << qint64(0) << qint64(1) << QStringLiteral("Downloading… 0% (0.0 / 0.0 MB)");
        // Only the percentage is capped: 12 of 10 MB would be 120%, but the label says 100% and
        // still gives the true amounts.
        QTest::newRow("more than expected") << 12 * MB << 10 * MB << QStringLiteral("Downloading… 100% (12.0 / 10.0 MB)");
        QTest::newRow("half a percent rounds up") << qint64(1) << qint64(200) << QStringLiteral("Downloading… 1% (0.0 / 0.0 MB)");
        // 99 / 20000 is 0.495%, just below the point where 1 / 200, exactly 0.5%, is rounded up to
        // 1%.
        QTest::newRow("just under half a percent") << qint64(99) << qint64(20000) << QStringLiteral("Downloading… 0% (0.0 / 0.0 MB)");
        // 25 / 1000 is 2.5%. Rounding halves to the even neighbour would give 2, so the 3 pins
        // down the rounding mode.
        QTest::newRow("2.5 percent rounds away from zero") << qint64(25) << qint64(1000) << QStringLiteral("Downloading… 3% (0.0 / 0.0 MB)");
        QTest::newRow("complete") << 8 * MB << 8 * MB << QStringLiteral("Downloading… 100% (8.0 / 8.0 MB)");
        // 5 * 1024 * MB is 5368709120, more than 32 bits can hold. 5120 / 6144 is 83.3%, shown as
        // 83%.
        QTest::newRow("beyond 4 GiB") << 5 * 1024 * MB << 6 * 1024 * MB << QStringLiteral("Downloading… 83% (5120.0 / 6144.0 MB)");
    }
    void downloadLabel() {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, label);
        const ProgressCaptions captions = ProgressCaptions::appDownload();
        QCOMPARE(detail::downloadLabel(captions.downloadingPrefix, received, total), label);
        // The same label must come out whether it is asked for directly or through the phase. For
        // the self-update only the prefix differs, so its expected text is made from this one by
        // replacing the prefix.
        QCOMPARE(detail::progressCaption(captions, AppActionPhase::downloading, received, total), label);
        QCOMPARE(detail::progressCaption(ProgressCaptions::selfUpdate(), AppActionPhase::downloading, received, total),
                 QString(label).replace(QStringLiteral("Downloading… "), QStringLiteral("Downloading update… ")));
    }

    void progressBlock_data() {
        QTest::addColumn<AppActionPhase>("phase");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        // A fraction from 0 to 1. An empty value stands for an indeterminate bar.
        QTest::addColumn<OptionalValue>("value");
        QTest::addColumn<QString>("appCaption");
        QTest::addColumn<QString>("selfCaption");
        QTest::newRow("downloading, size known") << AppActionPhase::downloading << 1 * MB << 4 * MB << OptionalValue(0.25)
                                                 << QStringLiteral("Downloading… 25% (1.0 / 4.0 MB)")
                                                 << QStringLiteral("Downloading update… 25% (1.0 / 4.0 MB)");
        // 5 / 4 would be 1.25, so the fraction is capped at 1.0 just as the percentage is at 100.
        QTest::newRow("downloading past the total") << AppActionPhase::downloading << 5 * MB << 4 * MB << OptionalValue(1.0)
                                                    << QStringLiteral("Downloading… 100% (5.0 / 4.0 MB)")
                                                    << QStringLiteral("Downloading update… 100% (5.0 / 4.0 MB)");
        QTest::newRow("downloading, size unknown") << AppActionPhase::downloading << 1 * MB << qint64(0) << OptionalValue()
                                                   << QStringLiteral("Downloading… 1.0 MB")
                                                   << QStringLiteral("Downloading update… 1.0 MB");
        // The bytes are complete, but the phase decides: the bar turns indeterminate and the
        // caption no longer mentions them.
        QTest::newRow("installing") << AppActionPhase::installing << 4 * MB << 4 * MB << OptionalValue()
                                    << QStringLiteral("Running installer…")
                                    << QStringLiteral("Installing update and restarting…");
        // Idle ignores the byte counts as well, but gives a definite 0.0 and an empty caption
        // instead of an indeterminate bar.
        QTest::newRow("idle") << AppActionPhase::idle << 4 * MB << 4 * MB << OptionalValue(0.0) << QString() << QString();
    }
    void progressBlock() {
        QFETCH(AppActionPhase, phase);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(OptionalValue, value);
        QFETCH(QString, appCaption);
        QFETCH(QString, selfCaption);
        DownloadProgress app(ProgressCaptions::appDownload());
        app.setProgress(phase, received, total);
        // Read straight after setProgress with no wait, so the value and the caption must be up to
        // date as soon as the call returns.
        QCOMPARE(app.value(), value);
        QCOMPARE(app.caption(), appCaption);
        DownloadProgress self(ProgressCaptions::selfUpdate());
        self.setProgress(phase, received, total);
        QCOMPARE(self.value(), value);
        QCOMPARE(self.caption(), selfCaption);
    }

    void actionControl_data() {
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<bool>("comingSoon");
        QTest::addColumn<bool>("hasLatest");
        QTest::addColumn<InstallState>("state");
        QTest::addColumn<AppActionPhase>("phase");
        // True for a button that can act, false for the pill that only states why there is nothing
        // to do.
        QTest::addColumn<bool>("isButton");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<char32_t>("glyph");
        using S = InstallState;
        using P = AppActionPhase;
        // A running phase outranks the state: the label is "Downloading…" although an update is
        // available. Only installing counts as busy, while both running phases disable the button.
        QTest::newRow("downloading") << true << false << true << S::updateAvailable << P::downloading << true
                                     << QStringLiteral("Downloading…") << false << false << icons::downloading.codePoint;
        QTest::newRow("installing") << true << false << true << S::notInstalled << P::installing << true
                                    << QStringLiteral("Installing…") << false << true << icons::installDesktop.codePoint;
        QTest::newRow("update") << true << false << true << S::updateAvailable << P::idle << true
                                << QStringLiteral("Update") << true << false << icons::systemUpdateAlt.codePoint;
        QTest::newRow("install, not installed") << true << false << true << S::notInstalled << P::idle << true
                                                << QStringLiteral("Install") << true << false << icons::download.codePoint;
        // An unknown state still offers Install, as long as there is an installer and a release.
        QTest::newRow("install, unknown") << true << false << true << S::unknown << P::idle << true
                                          << QStringLiteral("Install") << true << false << icons::download.codePoint;
        // A pill has no icon, which these rows express as code point zero.
        QTest::newRow("up to date") << true << false << true << S::upToDate << P::idle << false
                                    << QStringLiteral("Not on this platform") << false << false << U'\0';
        // Here the state outranks the phase: an app that is up to date gets the pill even while an
        // installer runs.
        QTest::newRow("up to date while installing") << true << false << true << S::upToDate << P::installing << false
                                                     << QStringLiteral("Not on this platform") << false << false << U'\0';
        QTest::newRow("manifest but no release") << true << false << false << S::unknown << P::idle << false
                                                 << QStringLiteral("Not on this platform") << false << false << U'\0';
        // There is no release in this row either, so it also shows that "Coming soon" is preferred
        // to "Not on this platform".
        QTest::newRow("coming soon") << true << true << false << S::unknown << P::idle << false
                                     << QStringLiteral("Coming soon") << false << false << U'\0';
        QTest::newRow("no installer") << false << false << false << S::unknown << P::idle << false
                                      << QStringLiteral("Not on this platform") << false << false << U'\0';
        // A release alone is not enough: without an installer in the manifest there is no button,
        // whatever else is known.
        QTest::newRow("no installer, release somehow known") << false << false << true << S::notInstalled << P::idle << false
                                                            << QStringLiteral("Not on this platform") << false << false << U'\0';
    }
    void actionControl() {
        QFETCH(bool, manifest);
        QFETCH(bool, comingSoon);
        QFETCH(bool, hasLatest);
        QFETCH(InstallState, state);
        QFETCH(AppActionPhase, phase);
        QFETCH(bool, isButton);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        QFETCH(bool, busy);
        QFETCH(char32_t, glyph);
        RowValues values;
        values.manifest = manifest;
        values.comingSoon = comingSoon;
        // Sets the version explicitly in both cases, so the row helper's default cannot stand in
        // for a missing release.
        values.latest = hasLatest ? OptionalText(QStringLiteral("2.0.0")) : none;
        values.state = state;
        values.phase = phase;
        const detail::ActionControl control = detail::actionControlFor(makeRow(values));
        QCOMPARE(control.kind == detail::ActionControl::Kind::actionButton, isButton);
        QCOMPARE(control.caption, caption);
        QCOMPARE(control.enabled, enabled);
        QCOMPARE(control.busy, busy);
        // Compares the code point and not the icon object, so the table needs only a plain
        // char32_t column.
        QCOMPARE(control.icon.codePoint, glyph);
    }
};

// The progress test creates widgets, which need an application object. This macro sets one up
// before the slots run.
QTEST_MAIN(CardValuesTest)
#include "tst_card_values.moc"
