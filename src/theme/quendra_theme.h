#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

class QApplication;
class QLabel;
class QPainter;

namespace quendra {

// What a button looks like right now.
struct PillState {
    bool enabled = true;
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
};

// A button look: shape, colours per state, overlay, padding and label text. Two equal values
// paint the same button.
struct PillStyle {
    QColor fill;                 // transparent: no fill
    QColor disabledFill;
    std::optional<QColor> border;  // 1 px in every state
    QColor label;
    QColor disabledLabel;
    QColor overlay;              // drawn over the fill at hoverOpacity / pressOpacity
    qreal hoverOpacity = 0.08;
    qreal pressOpacity = 0.1;    // also while focused
    int horizontalPadding = 22;
    int minimumWidth = 0;
    int minimumHeight = 44;
    qreal cornerRadius = 999;    // reduced to half the shorter side when larger
    int fontPixelSize = 14;
    qreal letterSpacing = 0;     // logical pixels

    QFont font() const;
    // Content plus padding, at least the minimum size.
    QSize sizeFor(const QString &label) const;
    QSize sizeForContent(const QSize &content) const;
    void paint(QPainter &painter, const QRectF &rect, const QString &label, const PillState &state) const;
    // Shape and overlay only, for buttons that draw their own content.
    void paintBackground(QPainter &painter, const QRectF &rect, const PillState &state) const;
    QColor labelColor(const PillState &state) const { return state.enabled ? label : disabledLabel; }

    friend bool operator==(const PillStyle &, const PillStyle &) = default;
};

// Everything QuendraTheme::dark() installs on the application.
struct ThemeData {
    QPalette palette;
    QFont font;

    // Installs palette, font and the program's style (pills, fields, scroll bars, tool buttons)
    // on the application.
    void applyTo(QApplication &app) const;
};

// The program's one look: a near-black dark theme with a single orange accent.
class QuendraTheme {
public:
    QuendraTheme() = delete;

    // Palette (0xAARRGGBB), by role.
    static constexpr QRgb pageBackground = 0xFF050506;
    static constexpr QRgb text = 0xFFF4F4F5;
    static constexpr QRgb mutedText = 0xFF9CA3AF;
    static constexpr QRgb disabledText = 0xFF6B7280;
    static constexpr QRgb accent = 0xFFFF6A2B;
    static constexpr QRgb accentHighlight = 0xFFFF7D45;
    static constexpr QRgb surface = 0xFF0A0A0A;
    static constexpr QRgb card = 0xFF121214;
    static constexpr QRgb hairline = 0xFF1A1A1A;
    static constexpr QRgb border = 0xFF2A2A2A;
    static constexpr QRgb green = 0xFF34D399;
    static constexpr QRgb violet = 0xFF7C6CFF;
    static constexpr QRgb amber = 0xFFFBBF24;
    static constexpr QRgb red = 0xFFEF4444;
    static constexpr QRgb redAccent = 0xFFFF5252;
    static constexpr QRgb black = 0xFF000000;
    static constexpr QRgb white = 0xFFFFFFFF;

    static QColor color(QRgb argb) { return QColor::fromRgba(argb); }
    // The colour with its alpha set to `opacity` of full.
    static QColor withOpacity(QRgb argb, qreal opacity);

    // Text styles; no family is set, so the platform's user-interface font is used.
    static QFont headline();   // 22 px, letter spacing -0.02
    static QFont title();      // 16 px
    static QFont body();       // 14 px (muted text, line height 1.45)
    static QFont label();      // 13 px
    static QFont smallBody();  // 12 px
    static constexpr qreal bodyLineHeight = 1.45;
    // Gives a label a text style and colour.
    static void setTextStyle(QWidget *label, const QFont &font, QRgb color);

    // The keyboard focus ring of a rounded box: 2 px of `color` along the inside of its edge.
    static constexpr qreal focusRingWidth = 2;
    static void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, QRgb color);

    static ThemeData dark();
    static PillStyle pillFilled();
    static PillStyle pillOutlined();
    // The theme's text button: accent label, no fill.
    static PillStyle textButton();
};

}  // namespace quendra
