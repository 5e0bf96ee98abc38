#pragma once

#include <QWidget>

namespace quendra {

class AuthGate;
class MessageBar;

// The root view: the themed page holding the AuthGate.
class RizavurAdirApp : public QWidget {
    Q_OBJECT
public:
    explicit RizavurAdirApp(QWidget *parent = nullptr);
    // Over a gate of the caller's (tests); the app takes it.
    explicit RizavurAdirApp(AuthGate *gate, QWidget *parent = nullptr);

    AuthGate *authGate() const { return m_gate; }
    MessageBar *messageBar() const { return m_messageBar; }

private:
    AuthGate *m_gate = nullptr;
    MessageBar *m_messageBar = nullptr;
};

}  // namespace quendra
