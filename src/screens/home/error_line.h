#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;

namespace quendra {

// The last error of an action, under the piece above it: plain text, wrapped, in an error
// colour; hidden while there is no error.
class ErrorLine : public QWidget {
    Q_OBJECT
public:
    ErrorLine(int topMargin, const QFont &font, QRgb color, QWidget *parent = nullptr);

    void setError(const std::optional<QString> &error);
    QLabel *label() const { return m_label; }

private:
    QLabel *m_label = nullptr;
};

}  // namespace quendra
