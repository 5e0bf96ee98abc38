#pragma once

#include <QScrollArea>

namespace quendra {

// A scroll area that shows only `content`, which it takes: no frame and no fill of its own (what
// lies behind shows through), the content as wide as the area and at least as high, and no
// keyboard focus of its own: Tab goes to the controls inside, which are scrolled into view.
QScrollArea *makePlainScrollArea(QWidget *content, QWidget *parent,
                                 Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAsNeeded);

}  // namespace quendra
