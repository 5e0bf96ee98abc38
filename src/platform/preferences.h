#pragma once

#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace quendra {

// The small key-value store of the hub (texts and booleans by key). Writes are flushed at
// once; a store that cannot be written throws FileError.
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<bool> boolValue(const QString &key) const = 0;
    virtual std::optional<QString> stringValue(const QString &key) const = 0;
    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;

    // The store shared by the whole program, opened on first use.
    static std::shared_ptr<Preferences> shared();
};

// Preferences kept by QSettings: the registry on Windows, an ini file elsewhere.
class SettingsPreferences final : public Preferences {
public:
    // The program's own store (organization "Quendra Labs", application "Quendra Core").
    SettingsPreferences();
    // A store in the given ini file (tests).
    explicit SettingsPreferences(const QString &iniPath);
    ~SettingsPreferences() override;

    std::optional<bool> boolValue(const QString &key) const override;
    std::optional<QString> stringValue(const QString &key) const override;
    void setBool(const QString &key, bool value) override;
    void setString(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

private:
    void flush();

    std::unique_ptr<QSettings> m_settings;
};

}  // namespace quendra
