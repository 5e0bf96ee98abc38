#include "screens/auth/sign_in_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quendra {

SignInScreen::SignInScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signInScreen"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Sign in to Quendra Core"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}  // namespace quendra
