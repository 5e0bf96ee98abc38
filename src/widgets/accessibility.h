#pragma once

#include <QAccessible>
#include <QString>

class QKeyEvent;

namespace quendra::accessibility {

// Lets Qt's accessibility layer ask `factory` for the interfaces of the program's own widgets.
// Each factory is installed once, however often this is called. Interfaces are only made while
// an assistive technology (a screen reader) is listening.
void installFactory(QAccessible::InterfaceFactory factory);

// Enter, Return or Space, not repeated: the keys that run what has the keyboard focus.
bool isActivationKey(const QKeyEvent *event);

// Scrolls every scroll area around the widget that gets the keyboard focus so that the widget
// is in view, whether Tab, a screen reader or the program moved the focus there. Installed once
// for the application.
void keepFocusInView();

// A label for speaking: without the trailing ellipsis a busy caption ends in ("Installing…").
QString spoken(const QString &caption);

}  // namespace quendra::accessibility
