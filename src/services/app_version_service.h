#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace quendra {

// The running hub's own version.
class AppVersionService {
public:
    using VersionSource = std::function<QString()>;

    // `source` gives the product version as the platform reports it (e.g. "1.4.2+17").
    explicit AppVersionService(VersionSource source);

    static AppVersionService &instance();

    // "0.0.0" until load() has run.
    const QString &version() const { return m_version; }

    // Reads the product version and keeps the part before the first "+".
    QCoro::Task<> load();

private:
    VersionSource m_source;
    QString m_version = QStringLiteral("0.0.0");
};

namespace platform {
// The product version of the running executable as the platform reports it.
QString productVersion();
}  // namespace platform

}  // namespace quendra
