#pragma once

#include "theme/material_icons.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;

namespace quendra {

class CircularSpinner;
class QuendraAuthService;

// A round icon button of the header band: black fill at 0.35 and a white icon, or fill at 0.2
// and the icon at 0.85 while disabled; a white spinner instead of the icon while busy. Screen
// readers name it by its tooltip, what it does; focused from the keyboard it shows a white ring,
// and Enter presses it as Space does.
class HeaderIconButton : public QAbstractButton {
    Q_OBJECT
public:
    HeaderIconButton(icons::Glyph glyph, const QString &tooltip, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    CircularSpinner *spinner() const { return m_spinner; }

    QSize sizeHint() const override { return QSize(40, 40); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    icons::Glyph m_glyph;
    bool m_busy = false;
    CircularSpinner *m_spinner = nullptr;
};

// The row inside the accent band of the home screen: logo, title, the account's address, and
// the sign-out and refresh buttons.
class HomeHeader : public QWidget {
    Q_OBJECT
public:
    HomeHeader(QuendraAuthService &auth, std::function<void()> onRefresh, QWidget *parent = nullptr);

    // Reads the account address again and shows the refresh button busy or ready.
    void rebuild(bool refreshing);
    bool isRefreshing() const { return m_refreshing; }

    QLabel *logo() const { return m_logo; }
    QLabel *title() const { return m_title; }
    QLabel *emailLabel() const { return m_email; }
    HeaderIconButton *signOutButton() const { return m_signOut; }
    HeaderIconButton *refreshButton() const { return m_refresh; }

    // Asks whether to sign out and signs out on yes.
    QCoro::Task<> confirmSignOut();

private:
    QuendraAuthService &m_auth;
    std::function<void()> m_onRefresh;
    bool m_refreshing = false;
    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_emailBox = nullptr;
    QLabel *m_email = nullptr;
    HeaderIconButton *m_signOut = nullptr;
    HeaderIconButton *m_refresh = nullptr;
};

namespace detail {
// The logo drawn `size` square, scaled to cover, corners of radius `radius` clipped away.
QPixmap roundedLogo(int size, qreal radius, qreal devicePixelRatio);
}  // namespace detail

}  // namespace quendra
