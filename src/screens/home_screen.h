#pragma once

#include <QWidget>

namespace quendra {

// The screen of a signed-in user.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(QWidget *parent = nullptr);
};

}  // namespace quendra
