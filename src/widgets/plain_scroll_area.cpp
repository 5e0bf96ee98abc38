#include "widgets/plain_scroll_area.h"

namespace quendra {

QScrollArea *makePlainScrollArea(QWidget *content, QWidget *parent, Qt::ScrollBarPolicy horizontal) {
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(horizontal);
    area->setFocusPolicy(Qt::NoFocus);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // setWidget() turns the content's fill on.
    content->setAutoFillBackground(false);
    return area;
}

}  // namespace quendra
