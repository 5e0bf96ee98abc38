#pragma once

#include <QList>

#include <algorithm>

// The middle of the figures of several rounds: one slow round on a shared machine does not move it.
inline double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The least of the figures of several rounds: the round the rest of the machine disturbed least.
inline double best(const QList<double> &values) { return *std::min_element(values.begin(), values.end()); }
