#pragma once

#include <QWidget>

namespace quendra {

class AuthGate;

// The root view: the themed page holding the AuthGate.
class RizavurAdirApp : public QWidget {
    Q_OBJECT
public:
    explicit RizavurAdirApp(QWidget *parent = nullptr);

    AuthGate *authGate() const { return m_gate; }

private:
    AuthGate *m_gate = nullptr;
};

}  // namespace quendra
