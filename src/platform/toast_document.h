#pragma once

#include <QString>

namespace quendra {

// The XML document of a Windows toast with a title and a body. Both are text whatever they hold:
// markup in them is escaped, and characters XML cannot carry are dropped.
QString toastDocument(const QString &title, const QString &body, bool silent);

}  // namespace quendra
