#include "platform/preferences.h"

#include "core/errors.h"

#include <QSettings>

namespace quendra {

std::shared_ptr<Preferences> Preferences::shared() {
    static const std::shared_ptr<Preferences> store = std::make_shared<SettingsPreferences>();
    return store;
}

SettingsPreferences::SettingsPreferences()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Quendra Labs"), QStringLiteral("Quendra Core"))) {}

SettingsPreferences::SettingsPreferences(const QString &iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

SettingsPreferences::~SettingsPreferences() = default;

std::optional<bool> SettingsPreferences::boolValue(const QString &key) const {
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    // Ini files give texts back; only a stored true or false counts.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<QString> SettingsPreferences::stringValue(const QString &key) const {
    const QVariant value = m_settings->value(key);
    if (!value.isValid() || value.typeId() == QMetaType::Bool)
        return std::nullopt;
    return value.toString();
}

void SettingsPreferences::setBool(const QString &key, bool value) {
    m_settings->setValue(key, value);
    flush();
}

void SettingsPreferences::setString(const QString &key, const QString &value) {
    m_settings->setValue(key, value);
    flush();
}

void SettingsPreferences::remove(const QString &key) {
    m_settings->remove(key);
    flush();
}

void SettingsPreferences::flush() {
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw FileError(QStringLiteral("The preferences could not be saved."), m_settings->fileName());
}

}  // namespace quendra
