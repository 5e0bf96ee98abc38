#pragma once

#include <QLabel>

namespace quendra {

// A label that only decorates: an icon drawn from the icon font, or a text that the widget
// around it already carries. Screen readers pass it by, so they never read out a glyph, nor
// the same text twice. Give it its text after making it.
class DecorationLabel : public QLabel {
    Q_OBJECT
public:
    explicit DecorationLabel(QWidget *parent = nullptr);
};

}  // namespace quendra
