/*
 * Shows desktop notifications by calling a D-Bus service and leads its signals back to click
 * callbacks. setUp() has to come first: it subscribes to the signals and records either acceptance
 * or the refusal text that show() then throws. show() asks the service for its capabilities, sends
 * the notification and stores the callback under the id in the reply. That id ties the rest
 * together: the action signal finds the callback by it, and the close signal removes it.
 */
#include "platform/freedesktop_notifier_linux.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

namespace quendra {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// One argument of an Exec line, quoted as desktop entries require.
QString quotedExecArgument(const QString &argument) {
    QString quoted;
    for (const QChar c : argument) {
        // Inside double quotes these four characters need a backslash. The replacement after the
        // loop doubles it, so a$b ends up as "a\\$b" and a single backslash becomes four.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // The value as a whole is a string, in which a backslash is written twice.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

}  // namespace

QString FreedesktopNotifier::markupEscaped(const QString &text) {
    // toHtmlEscaped() leaves the apostrophe alone. It is replaced afterwards, since the ampersand
    // of its entity would otherwise be escaped as well.
    return text.toHtmlEscaped().replace(u'\'', QLatin1String("&#39;"));
}

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection) : m_connection(std::move(connection)) {}

FreedesktopNotifier::~FreedesktopNotifier() = default;

QString FreedesktopNotifier::desktopEntryName() {
    const QString name = QGuiApplication::desktopFileName();
    return name.isEmpty() ? QStringLiteral("quendra-core") : name;
}

QString FreedesktopNotifier::desktopEntryPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation))
        .filePath(desktopEntryName() + QStringLiteral(".desktop"));
}

// An entry that already exists counts as success and is left as it is, whatever name or program it
// holds.
bool FreedesktopNotifier::ensureDesktopEntry(const QString &appName) {
    const QString path = desktopEntryPath();
    if (QFileInfo::exists(path))
        return true;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    // The bytes go to a temporary file that takes the final name only in commit(), so a failure
    // leaves no half-written entry. commit() also reports an earlier write error, which is why
    // write() is not checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Both values go into one arg() call, so a "%2" within the application name is not taken for
    // the second placeholder.
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=%1\n"
                              "Exec=%2\n"
                              "Terminal=false\n"
                              "Categories=Utility;\n")
                              .arg(appName, quotedExecArgument(QCoreApplication::applicationFilePath()));
    file.write(entry.toUtf8());
    return file.commit();
}

QCoro::Task<bool> FreedesktopNotifier::setUp(QString appName, ShortcutPolicy policy) {
    m_appName = appName;
    // The signals are subscribed once per object, while the checks below run on each call: a later
    // setUp() can turn a refusal into acceptance, or the reverse.
    if (!m_setUp) {
        m_setUp = true;
        m_connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                             SLOT(onActionInvoked(uint, QString)));
        m_connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                             SLOT(onNotificationClosed(uint, uint)));
    }
    m_accepted = false;
    if (!m_connection.isConnected()) {
        m_refusal = QStringLiteral("Desktop notifications are not available: there is no session bus.");
        co_return false;
    }
    // With ignore the entry is not looked at, with requireCreate a missing one is written, and
    // with any other policy it must already be there.
    const bool entryReady = policy == ShortcutPolicy::ignore ? true
        : policy == ShortcutPolicy::requireCreate            ? ensureDesktopEntry(appName)
                                                             : QFileInfo::exists(desktopEntryPath());
    if (!entryReady) {
        m_refusal = QStringLiteral("Desktop notifications are not available: the launcher entry %1 is missing.")
                        .arg(desktopEntryPath());
        co_return false;
    }
    m_accepted = true;
    co_return true;
}

QCoro::Task<> FreedesktopNotifier::show(DesktopNotification notification, std::function<void()> onClick) {
    // This is a coroutine, so the exception reaches the caller when the task is awaited.
    if (!m_accepted)
        throw StateError(m_refusal.isEmpty() ? QStringLiteral("Desktop notifications have not been set up.") : m_refusal);

    // The list alternates key and label. One action "Open" gives "default", "", "action-0",
    // "Open". Only "default" leads to onClick, because onActionInvoked() ignores other keys.
    QStringList actions{kDefaultAction, QString()};
    for (qsizetype i = 0; i < notification.actions.size(); ++i)
        actions << QStringLiteral("action-%1").arg(i) << notification.actions[i];
    QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntryName()},
                      {QStringLiteral("x-quendra-id"), notification.identifier}};
    if (notification.silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    // The freedesktop service has no subtitle; it leads the body instead.
    QString body = notification.subtitle.isEmpty() ? notification.body : notification.subtitle + u'\n' + notification.body;

    // The notifier may be destroyed while the coroutine waits for a reply. What is needed
    // afterwards is therefore copied into locals, and members are touched again only if self is
    // still set.
    QPointer<FreedesktopNotifier> self(this);
    const QDBusConnection connection = m_connection;
    const QString appName = m_appName;
    // A server that announces "body-markup" reads the body as markup, and the versions in it come
    // from the vendor's manifests. One that cannot say gets it escaped too.
    QDBusPendingCallWatcher capabilitiesCall(
        connection.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"))));
    co_await qCoro(&capabilitiesCall, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QStringList> capabilities = capabilitiesCall;
    if (capabilities.isError() || capabilities.value().contains(QStringLiteral("body-markup")))
        body = markupEscaped(body);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Id 0 replaces no earlier notification, the empty string names no icon, and -1 leaves the
    // display time to the server. The casts fix the D-Bus argument types, which must match the
    // method's signature.
    call << appName << uint(0) << QString() << notification.title << body << actions << hints << int(-1);
    QDBusPendingCallWatcher watcher(connection.asyncCall(call));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<uint> reply = watcher;
    if (reply.isError())
        throw Error(QStringLiteral("The notification could not be shown: %1").arg(reply.error().message()));
    if (self && onClick)
        self->m_clickHandlers.insert(reply.value(), std::move(onClick));
}

void FreedesktopNotifier::onActionInvoked(uint id, const QString &actionKey) {
    if (actionKey != kDefaultAction)
        return;
    // value() gives a copy, so the function stays alive while it runs even if its entry is removed
    // meanwhile. An unknown id gives an empty function, which is skipped.
    const auto handler = m_clickHandlers.value(id);
    if (handler)
        handler();
}

void FreedesktopNotifier::onNotificationClosed(uint id, uint) {
    // Whatever the reason for closing, the id can bring no further click, so its callback and all
    // it captured are released.
    m_clickHandlers.remove(id);
}

std::shared_ptr<DesktopNotifier> systemDesktopNotifier() {
    // Kept until the process ends: a bus connection must not be closed after the application.
    static const auto *notifier = new std::shared_ptr<DesktopNotifier>(std::make_shared<FreedesktopNotifier>());
    return *notifier;
}

}  // namespace quendra
