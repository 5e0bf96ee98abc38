#include "theme/material_icons.h"

#include <QFontDatabase>
#include <QResource>
#include <QStringList>

#include <array>
#include <utility>

namespace quendra::icons {

QString Glyph::text() const {
    if (isNull())
        return {};
    const char32_t point = codePoint;
    return QString::fromUcs4(&point, 1);
}

std::optional<Glyph> byName(QStringView name) {
    static constexpr std::array<std::pair<std::u16string_view, Glyph>, 12> glyphs{{
        {u"download", download},
        {u"system_update_alt", systemUpdateAlt},
        {u"downloading", downloading},
        {u"install_desktop", installDesktop},
        {u"cloud_off", cloudOff},
        {u"logout", logout},
        {u"refresh", refresh},
        {u"visibility", visibility},
        {u"visibility_off", visibilityOff},
        {u"alternate_email", alternateEmail},
        {u"lock", lock},
        {u"arrow_back", arrowBack},
    }};
    for (const auto &[glyphName, glyph] : glyphs) {
        if (name == QStringView(glyphName.data(), qsizetype(glyphName.size())))
            return glyph;
    }
    return std::nullopt;
}

QString fontFamily() {
    static const QString family = [] {
        // Registered by its bytes, not by its path: from a path Qt reads the file into memory
        // twice (for the font list and again for the glyphs). The resource is stored
        // uncompressed, so the font stays in the program's image and FreeType reads there only
        // the tables it needs.
        const QResource resource(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QByteArray data =
            resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size())
                : resource.uncompressedData();
        const int id = QFontDatabase::addApplicationFontFromData(data);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}

QFont font(qreal pixelSize) {
    QFont f(fontFamily());
    f.setPixelSize(qRound(pixelSize));
    f.setStyleStrategy(QFont::NoFontMerging);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

}  // namespace quendra::icons
