#include "platform/secret_service_reading_store_linux.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <qcoro/qcorosignal.h>

namespace quendra {

namespace {

const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

using Kind = SecretServiceAnswer::Kind;

SecretServiceAnswer undecided(QString why) { return {Kind::Undecided, {}, std::move(why)}; }

// The reply to a call, or an error reply when there was none in time.
QCoro::Task<QDBusMessage> call(const QDBusConnection &connection, const QDBusMessage &message, int timeoutMs) {
    QDBusPendingCallWatcher watcher(connection.asyncCall(message, timeoutMs));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

// Why a reply cannot be read as an answer of the signature expected, or empty when it can.
QString unreadable(const QDBusMessage &reply, const char *what, QLatin1StringView signature) {
    if (reply.type() == QDBusMessage::ErrorMessage)
        return QStringLiteral("%1 failed: %2 (%3)").arg(QLatin1String(what), reply.errorMessage(), reply.errorName());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != signature)
        return QStringLiteral("%1 answered with the signature \"%2\"").arg(QLatin1String(what), reply.signature());
    return {};
}

QList<QDBusObjectPath> objectPaths(const QVariant &argument) { return qdbus_cast<QList<QDBusObjectPath>>(argument); }

}  // namespace

QCoro::Task<SecretServiceAnswer> lookUpInSecretService(QString service, QString name, QString busName, int timeoutMs) {
    // The search's attributes go out as a map of texts, a type QtDBus marshals once told to.
    static const QMetaType attributesType = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(attributesType);
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (!connection.isConnected())
        co_return undecided(QStringLiteral("there is no session bus"));

    QDBusMessage search = QDBusMessage::createMethodCall(busName, kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    search << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("user"), name}, {QStringLiteral("server"), service}});
    const QDBusMessage found = co_await call(connection, search, timeoutMs);
    if (QString why = unreadable(found, "SearchItems", QLatin1StringView("aoao")); !why.isEmpty())
        co_return undecided(why);
    const QList<QDBusObjectPath> unlocked = objectPaths(found.arguments().at(0));
    const QList<QDBusObjectPath> locked = objectPaths(found.arguments().at(1));
    if (unlocked.isEmpty())
        co_return locked.isEmpty() ? SecretServiceAnswer{Kind::Absent, {}, {}} : undecided(QStringLiteral("the entry is locked"));
    const QString item = unlocked.first().path();

    // QtKeychain files text as "plaintext"; an entry of another type it would read otherwise.
    QDBusMessage attributesCall = QDBusMessage::createMethodCall(busName, item, kPropertiesInterface, QStringLiteral("Get"));
    attributesCall << kItemInterface << QStringLiteral("Attributes");
    const QDBusMessage attributesReply = co_await call(connection, attributesCall, timeoutMs);
    if (QString why = unreadable(attributesReply, "Get Attributes", QLatin1StringView("v")); !why.isEmpty())
        co_return undecided(why);
    const QVariant attributesValue = attributesReply.arguments().at(0).value<QDBusVariant>().variant();
    if (!attributesValue.canConvert<QDBusArgument>() ||
        attributesValue.value<QDBusArgument>().currentSignature() != QLatin1StringView("a{ss}"))
        co_return undecided(QStringLiteral("the entry's attributes are not a map of texts"));
    const auto attributes = qdbus_cast<QMap<QString, QString>>(attributesValue);
    if (attributes.value(QStringLiteral("type")) != QLatin1StringView("plaintext"))
        co_return undecided(QStringLiteral("the entry is not of the type \"plaintext\""));

    QDBusMessage open = QDBusMessage::createMethodCall(busName, kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = co_await call(connection, open, timeoutMs);
    if (QString why = unreadable(opened, "OpenSession", QLatin1StringView("vo")); !why.isEmpty())
        co_return undecided(why);
    const QString session = opened.arguments().at(1).value<QDBusObjectPath>().path();

    QDBusMessage get = QDBusMessage::createMethodCall(busName, item, kItemInterface, QStringLiteral("GetSecret"));
    get << QVariant::fromValue(QDBusObjectPath(session));
    const QDBusMessage secretReply = co_await call(connection, get, timeoutMs);
    // The session is closed whatever the answer, without waiting for it.
    connection.send(QDBusMessage::createMethodCall(busName, session, kSessionInterface, QStringLiteral("Close")));
    if (QString why = unreadable(secretReply, "GetSecret", QLatin1StringView("(oayays)")); !why.isEmpty())
        co_return undecided(why);

    const QDBusArgument secret = secretReply.arguments().at(0).value<QDBusArgument>();
    QDBusObjectPath secretSession;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
    secret.beginStructure();
    secret >> secretSession >> parameters >> value >> contentType;
    secret.endStructure();
    if (contentType != QLatin1StringView("text/plain") && !contentType.startsWith(QLatin1StringView("text/plain;")))
        co_return undecided(QStringLiteral("the secret's content type is \"%1\"").arg(contentType));
    // QtKeychain hands back the text the bytes hold; bytes that are not UTF-8 are left to it.
    QString text = QString::fromUtf8(value);
    if (text.toUtf8() != value)
        co_return undecided(QStringLiteral("the secret is not UTF-8 text"));
    co_return SecretServiceAnswer{Kind::Found, std::move(text), {}};
}

bool keychainUsesSecretService(const QProcessEnvironment &environment) {
    const auto mentionsKde = [&](const char *variable) {
        const QString value = environment.value(QLatin1String(variable)).toLower();
        return value.contains(QLatin1StringView("kde")) || value.contains(QLatin1StringView("plasma"));
    };
    return !mentionsKde("XDG_CURRENT_DESKTOP") && !mentionsKde("DESKTOP_SESSION") &&
           !environment.contains(QStringLiteral("KDE_SESSION_VERSION")) && !environment.contains(QStringLiteral("KDE_FULL_SESSION"));
}

SecretServiceReadingStore::SecretServiceReadingStore(std::shared_ptr<CredentialStore> store, QString service, QString busName,
                                                     bool keychainUsesSecretService)
    : m_store(std::move(store)),
      m_service(std::move(service)),
      m_busName(std::move(busName)),
      m_keychainUsesSecretService(keychainUsesSecretService) {}

QCoro::Task<std::optional<QString>> SecretServiceReadingStore::read(QString name) {
    // Nothing of this object is used once the lookup runs: a read left unawaited may outlive it.
    const std::shared_ptr<CredentialStore> store = m_store;
    if (m_keychainUsesSecretService) {
        SecretServiceAnswer answer = co_await lookUpInSecretService(m_service, name, m_busName);
        if (answer.kind == Kind::Found)
            co_return std::move(answer.secret);
        if (answer.kind == Kind::Absent)
            co_return std::nullopt;
    }
    co_return co_await store->read(std::move(name));
}

QCoro::Task<> SecretServiceReadingStore::write(QString name, QString secret) { return m_store->write(std::move(name), std::move(secret)); }

QCoro::Task<> SecretServiceReadingStore::remove(QString name) { return m_store->remove(std::move(name)); }

}  // namespace quendra
