#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace quendra {

// The account session of the hub. Observers connect to changed().
class QuendraAuthService : public QObject {
    Q_OBJECT
public:
    static QuendraAuthService &instance();

    // Restores a stored session; notifies observers on its first run.
    QCoro::Task<> initialize();

    bool isSignedIn() const { return !m_accessToken.isEmpty(); }

Q_SIGNALS:
    void changed();

private:
    QuendraAuthService() = default;

    bool m_initialized = false;
    QString m_accessToken;
};

}  // namespace quendra
