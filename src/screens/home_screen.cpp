#include "screens/home_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quendra {

HomeScreen::HomeScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeScreen"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Quendra Core"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}  // namespace quendra
