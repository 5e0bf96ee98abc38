#pragma once

#include <QList>

#include <algorithm>

// The middle of the figures of several rounds: one slow round on a shared machine does not move it.
inline double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
