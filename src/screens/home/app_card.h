#pragma once

#include "models/install_state.h"
#include "screens/home/deferred_rebuild.h"
#include "theme/material_icons.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quendra {

class AppIcon;
class DownloadProgress;
class ErrorLine;
class QuendraActionButton;
class QuendraPillButton;
class QuendraStatusChip;

namespace detail {

// The caption at the bottom right of a card, or nothing.
std::optional<QString> versionCaption(const AppInstallStatus &status, bool comingSoon);

// The control at the bottom left of a card: the action button or a disabled outlined pill.
struct ActionControl {
    enum class Kind { actionButton, outlinedPill };
    Kind kind = Kind::outlinedPill;
    QString caption;
    icons::Glyph icon;
    bool enabled = false;  // runs the card's install action
    bool busy = false;

    friend bool operator==(const ActionControl &, const ActionControl &) = default;
};
ActionControl actionControlFor(const AppRowState &row);

}  // namespace detail

// One app of the home list: icon, name, tagline and status chip; the progress of a running
// action and the last error; the action control, "Product page" and the version caption.
// The card takes the keyboard focus (its action button does not): it then shows an accent
// ring, and Enter or Space runs its action while that is enabled. Screen readers read it as a
// group named by the app, with the chip and the version caption as its text.
class AppCard : public QWidget {
    Q_OBJECT
public:

    // `onOpenProduct` gets the product page of the row on show when "Product page" is clicked.
    AppCard(const AppRowState &row, std::function<void()> onInstall, std::function<void(const QString &url)> onOpenProduct,
            QWidget *parent = nullptr);
    ~AppCard() override;

    // Takes a copy of the row's values and rebuilds once on the next turn of the event loop,
    // however often it is called before then.
    void setRow(const AppRowState &row);
    const AppRowState &row() const { return *m_row; }

    AppIcon *icon() const { return m_icon; }
    QuendraStatusChip *chip() const { return m_chip; }
    QuendraActionButton *actionButton() const { return m_actionButton; }
    QuendraPillButton *pill() const { return m_pill; }
    QuendraPillButton *productButton() const { return m_productButton; }
    DownloadProgress *progress() const { return m_progress; }
    QLabel *errorLabel() const;
    QLabel *versionLabel() const { return m_version; }
    int buildCount() const { return m_builds; }
    // What screen readers read for the card besides its name: "Up to date. Current version: 1.4.2".
    QString spokenSummary() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();

    std::optional<AppRowState> m_row;
    std::function<void()> m_onInstall;
    std::function<void(const QString &url)> m_onOpenProduct;
    AppIcon *m_icon = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_tagline = nullptr;
    QuendraStatusChip *m_chip = nullptr;
    DownloadProgress *m_progress = nullptr;
    ErrorLine *m_error = nullptr;
    QuendraActionButton *m_actionButton = nullptr;
    QuendraPillButton *m_pill = nullptr;
    QuendraPillButton *m_productButton = nullptr;
    QLabel *m_version = nullptr;
    DeferredRebuild m_rebuild{this, [this] { rebuild(); }};
    int m_builds = 0;
};

}  // namespace quendra
