#include "screens/home/app_list.h"

#include "screens/home/app_card.h"
#include "screens/home/circular_spinner.h"
#include "theme/quendra_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quendra {

namespace {

// The round badge that carries the pull-to-refresh spinner.
class RefreshBadge : public QWidget {
public:
    explicit RefreshBadge(QWidget *parent) : QWidget(parent) {
        setFixedSize(40, 40);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *spinner = new CircularSpinner(20, 2.5, QuendraTheme::color(QuendraTheme::accent), this);
        spinner->move(10, 10);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QuendraTheme::color(QuendraTheme::border), 1));
        painter.setBrush(QuendraTheme::color(QuendraTheme::card));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

}  // namespace

AppList::AppList(Actions actions, QWidget *parent) : QScrollArea(parent), m_actions(std::move(actions)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The cards take the focus in turn and the list follows them.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(cardSpacing);
    m_column->addStretch(1);
    setWidget(m_content);

    viewport()->installEventFilter(this);
    m_indicator = new RefreshBadge(this);
    m_indicator->hide();
}

void AppList::setRows(const QList<std::shared_ptr<AppRowState>> &rows) {
    QStringList ids;
    for (const auto &row : rows)
        ids << row->entry.id();
    if (ids == m_ids) {
        for (int i = 0; i < rows.size(); ++i)
            m_cards[i]->setRow(*rows[i]);
        return;
    }
    for (AppCard *card : std::as_const(m_cards))
        delete card;
    m_cards.clear();
    m_ids = ids;
    for (const auto &row : rows) {
        const QString id = row->entry.id();
        auto *card = new AppCard(
            *row, [this, id] { if (m_actions.install) m_actions.install(id); },
            [this](const QString &productUrl) { if (m_actions.openProduct) m_actions.openProduct(productUrl); }, m_content);
        m_column->insertWidget(m_column->count() - 1, card);
        m_cards << card;
    }
}

bool AppList::eventFilter(QObject *watched, QEvent *event) {
    if (watched != viewport())
        return QScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        m_pullArmed = press->button() == Qt::LeftButton &&
                      verticalScrollBar()->value() == verticalScrollBar()->minimum();
        m_pullStartY = int(press->position().y());
        m_pulled = 0;
        break;
    }
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        if (!m_pullArmed || !(move->buttons() & Qt::LeftButton))
            break;
        m_pulled = qMax(0, int(move->position().y()) - m_pullStartY);
        if (!m_pullRefreshing)
            placeIndicator(m_pulled);
        break;
    }
    case QEvent::MouseButtonRelease: {
        const bool pulledFar = m_pullArmed && m_pulled >= pullDistance;
        m_pullArmed = false;
        m_pulled = 0;
        if (pulledFar && !m_pullRefreshing)
            runPullRefresh();
        else if (!m_pullRefreshing)
            placeIndicator(0);
        break;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

void AppList::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    m_indicator->move((width() - m_indicator->width()) / 2, m_indicator->y());
}

void AppList::placeIndicator(int pulled) {
    // The badge follows the pointer at half its speed, down to where it rests while refreshing.
    const int rest = 16;
    const int y = qMin(rest, -m_indicator->height() + pulled / 2);
    m_indicator->move((width() - m_indicator->width()) / 2, y);
    m_indicator->setVisible(pulled > 0);
    m_indicator->raise();
}

QCoro::Task<> AppList::runPullRefresh() {
    QPointer<AppList> self(this);
    m_pullRefreshing = true;
    placeIndicator(pullDistance * 4);
    if (std::function<QCoro::Task<>()> refresh = m_actions.refresh)
        co_await refresh();
    if (!self)
        co_return;
    m_pullRefreshing = false;
    placeIndicator(0);
}

}  // namespace quendra
