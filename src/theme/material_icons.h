#pragma once

#include <QFont>
#include <QString>
#include <QStringView>

#include <optional>

namespace quendra::icons {

// One glyph of the Material Icons font, by its code point in the font's codepoint list.
struct Glyph {
    char32_t codePoint = 0;

    constexpr bool isNull() const { return codePoint == 0; }
    // The glyph as text to draw with font().
    QString text() const;

    friend constexpr bool operator==(Glyph, Glyph) = default;
};

inline constexpr Glyph none{};
inline constexpr Glyph download{0xf090};
inline constexpr Glyph systemUpdateAlt{0xe8d7};
inline constexpr Glyph downloading{0xf001};
inline constexpr Glyph installDesktop{0xeb71};
inline constexpr Glyph cloudOff{0xe2c1};
inline constexpr Glyph logout{0xe9ba};
inline constexpr Glyph refresh{0xe5d5};
inline constexpr Glyph visibility{0xe8f4};
inline constexpr Glyph visibilityOff{0xe8f5};
inline constexpr Glyph alternateEmail{0xe0e6};
inline constexpr Glyph lock{0xe897};
inline constexpr Glyph arrowBack{0xe5c4};

// The glyph of a name as the font's codepoint list writes it ("system_update_alt"); nullopt
// for a name the program does not use.
std::optional<Glyph> byName(QStringView name);

// The embedded icon font at a pixel size. The font is registered on first use.
QFont font(qreal pixelSize);
QString fontFamily();

}  // namespace quendra::icons
