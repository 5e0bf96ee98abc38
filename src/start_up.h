#pragma once

#include <qcoro/qcorotask.h>

namespace quendra {

// Brings the hub up, each step awaited before the next: the hub's own version, the window,
// desktop notifications, the account session, and only then the root view. Reading the stored
// session starts first and runs beside the steps before it; it is awaited in its place.
QCoro::Task<> startUp();

}  // namespace quendra
