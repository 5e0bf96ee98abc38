#pragma once

#include <QWidget>

namespace quendra {

// What the hub shows while nobody is signed in.
class SignInScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignInScreen(QWidget *parent = nullptr);
};

}  // namespace quendra
