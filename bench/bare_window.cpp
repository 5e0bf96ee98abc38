// The floor of the start-up bench: a bare Qt Widgets window of the hub's size and title, with
// nothing in it.

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quendra Core"));
    window.setFixedSize(1100, 760);
    window.show();
    return app.exec();
}
