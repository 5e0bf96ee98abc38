#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include <functional>

// Writes `size` random bytes to `path` (its folder made first), 4 MiB at a time, handing each
// block written to `eachBlock`; ends the bench if the file cannot be written.
inline void writeRandomFile(const QString &path, qint64 size, const std::function<void(QByteArrayView)> &eachBlock = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(4 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 part = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), part) != part)
            qFatal("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        if (eachBlock)
            eachBlock(QByteArrayView(block.constData(), part));
    }
}
