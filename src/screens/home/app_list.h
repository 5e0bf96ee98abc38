#pragma once

#include "models/install_state.h"

#include <QList>
#include <QScrollArea>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace quendra {

class AppCard;
class CircularSpinner;

// The scrolling list of app cards, 12 px apart, with pull-to-refresh: dragging the list down
// past its top by at least pullDistance and letting go runs the refresh action and shows a
// spinner until it has ended.
class AppList : public QScrollArea {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &id)> install;
        std::function<void(const QString &productUrl)> openProduct;
        std::function<QCoro::Task<>()> refresh;
    };

    static constexpr int pullDistance = 80;
    static constexpr int cardSpacing = 12;

    explicit AppList(Actions actions, QWidget *parent = nullptr);

    // One card per row, in order. Cards of the same entries in the same order take the new
    // values; otherwise the cards are built anew.
    void setRows(const QList<std::shared_ptr<AppRowState>> &rows);
    QList<AppCard *> cards() const { return m_cards; }

    bool isPullRefreshing() const { return m_pullRefreshing; }
    QWidget *refreshIndicator() const { return m_indicator; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> runPullRefresh();
    void placeIndicator(int pulled);

    Actions m_actions;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<AppCard *> m_cards;
    QStringList m_ids;
    QWidget *m_indicator = nullptr;
    bool m_pullArmed = false;
    int m_pullStartY = 0;
    int m_pulled = 0;
    bool m_pullRefreshing = false;
};

}  // namespace quendra
