// Start-up, memory at rest and idle CPU of the hub beside a bare Qt Widgets window of the same
// size and title (1100 x 760, "Quendra Core"), started alternately in one Xvfb: the time from
// exec to the window being mapped, to its first paint and to its screen being drawn (the first
// paint that shows more than one colour; the bare window's first paint is all it ever draws);
// for the home screen also to its list shown (the last paint before 1.5 s without one: the
// cards and their icons in, the refresh over). Then the resident memory 5 s after the screen is
// drawn (the home screen: the list shown) and the CPU the program and the children it ran used
// over those 5 s, at rest, beside what the X server used meanwhile. First with nobody signed in (the sign-in screen
// with its animated backdrop), then, once an account has signed in through the vendor site
// stand-in's account API, with the stored session (the home screen and the demo catalog).
//
//   scripts/build.sh bench
//   build/bench/bench/bench_startup [ROUNDS]      (default 5; medians are printed)
//   build/bench/bench/bench_startup --hold sign-in|home
//       starts the hub once in that world and leaves it running, for a look with a profiler
//       (its process id and display are printed; Ctrl-C ends it)
//
// The hub must be built against a loopback vendor site address (the bench preset's): the bench
// serves the demo world of scripts/make-demo-world.sh there with the stand-in. It runs itself
// inside scripts/with-desktop-session.sh (a private session bus and Secret Service, where the
// session is kept) and needs Xvfb, dunst and node. The rows at the end are those of the README's table.

#include "core/site.h"
#include "platform/credential_store.h"
#include "services/quendra_auth_service.h"
#include "support/await_task.h"
#include "support/demo_world.h"
#include "x_window_events.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quendra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int windowWidth = 1100;
constexpr int windowHeight = 760;
constexpr auto restingTime = std::chrono::seconds(5);
// The home screen is taken as drawn in full after this long without a paint.
constexpr auto quietTime = std::chrono::milliseconds(1500);

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time of a process, all its threads, in seconds.
double cpuSeconds(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // Fields after the command name, which may hold blanks: state is the 3rd, utime the 14th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return 0;
    // utime, stime, and cutime, cstime: the children it has waited for (the secret store's
    // program, the stand-ins of reg and powershell the refresh starts).
    return (fields[11].toLongLong() + fields[12].toLongLong() + fields[13].toLongLong() + fields[14].toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process in MiB.
double residentMiB(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Starts a program with this process's environment and its output thrown away.
pid_t spawn(const QString &program) {
    const QByteArray path = QFile::encodeName(program);
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        qFatal("cannot start %s", path.constData());
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// An X server of our own, on the first free display.
class VirtualDisplay {
public:
    VirtualDisplay() {
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1280x860x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray number;
        while (!number.endsWith('\n')) {
            if (!m_server.waitForReadyRead(15000))
                qFatal("Xvfb did not start");
            number += m_server.readAllStandardOutput();
        }
        m_name = ':' + number.trimmed();
    }
    ~VirtualDisplay() {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    QByteArray name() const { return m_name; }
    pid_t pid() const { return pid_t(m_server.processId()); }

private:
    QProcess m_server;
    QByteArray m_name;
};

struct Sample {
    double mappedMs = 0;
    double firstPaintMs = 0;
    double screenMs = 0;
    double listMs = 0;
    double residentMiB = 0;
    double cpuPercent = 0;
    double serverCpuPercent = 0;
};

// Watches the X server for the top-level windows that appear on it: when one of 1100 x 760 is
// mapped, and when something is drawn into it (the DAMAGE extension).
class WindowWatcher {
public:
    explicit WindowWatcher(const QByteArray &display) : m_x(display.constData()), m_connection(m_x.connection()) {}

    // Starts the program and follows its window until 5 s after its screen is drawn or, with
    // `untilQuiet`, until 5 s after its last paint before a pause of quietTime (the home screen's
    // list shown, its icons in).
    Sample measure(const QString &program, bool firstPaintIsScreen, bool untilQuiet, pid_t server) {
        m_windows.clear();
        m_target = XCB_NONE;
        Sample sample;
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(program);
        std::optional<Clock::time_point> mapped, painted, drawn, shown;
        Clock::time_point lastPaint;
        double cpuAtDrawn = 0, serverAtDrawn = 0, cpuAtLastPaint = 0, serverAtLastPaint = 0;
        const Clock::time_point giveUp = start + std::chrono::seconds(60);
        const auto restFrom = [&]() -> std::optional<Clock::time_point> { return untilQuiet ? shown : drawn; };
        while (!restFrom() || Clock::now() < *restFrom() + restingTime) {
            if (drawn && untilQuiet && !shown && Clock::now() >= lastPaint + quietTime)
                shown = lastPaint;
            Clock::time_point until = giveUp;
            if (restFrom())
                until = *restFrom() + restingTime;
            else if (drawn && untilQuiet)
                until = std::min(giveUp, lastPaint + quietTime);
            if (!restFrom() && Clock::now() > giveUp)
                qFatal("%s drew no screen that came to rest in a window of %d x %d", qPrintable(program), windowWidth,
                       windowHeight);
            xcb_generic_event_t *event = m_x.next(until);
            if (!event)
                continue;
            const Clock::time_point now = Clock::now();
            switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                if (created->parent == m_x.root() && !created->override_redirect) {
                    Window &window = m_windows[created->window];
                    window.size = {created->width, created->height};
                    window.damage = m_x.watch(created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto *configured = reinterpret_cast<xcb_configure_notify_event_t *>(event);
                if (auto it = m_windows.find(configured->window); it != m_windows.end())
                    it->second.size = {configured->width, configured->height};
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                const auto it = m_windows.find(map->window);
                if (!mapped && it != m_windows.end() && it->second.size == std::pair<int, int>(windowWidth, windowHeight)) {
                    mapped = now;
                    m_target = map->window;
                }
                break;
            }
            default:
                if (m_x.isDamage(event)) {
                    const auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                    if (mapped && damage->drawable == m_target && !shown) {
                        if (!painted)
                            painted = now;
                        bool again = untilQuiet;
                        if (!drawn) {
                            if (firstPaintIsScreen || showsMoreThanOneColour()) {
                                drawn = now;
                                cpuAtDrawn = cpuSeconds(pid);
                                serverAtDrawn = cpuSeconds(server);
                            } else {
                                again = true;
                            }
                        }
                        if (drawn && untilQuiet) {
                            lastPaint = now;
                            cpuAtLastPaint = cpuSeconds(pid);
                            serverAtLastPaint = cpuSeconds(server);
                        }
                        if (again) {
                            // Told again at the next paint.
                            xcb_damage_subtract(m_connection, damage->damage, XCB_NONE, XCB_NONE);
                            xcb_flush(m_connection);
                        }
                    }
                }
                break;
            }
            free(event);
        }
        const double seconds = std::chrono::duration<double>(restingTime).count();
        sample.residentMiB = residentMiB(pid);
        // From the screen drawn, or the list shown, on.
        sample.cpuPercent = 100 * (cpuSeconds(pid) - (untilQuiet ? cpuAtLastPaint : cpuAtDrawn)) / seconds;
        sample.serverCpuPercent = 100 * (cpuSeconds(server) - (untilQuiet ? serverAtLastPaint : serverAtDrawn)) / seconds;
        sample.mappedMs = msBetween(start, *mapped);
        sample.firstPaintMs = msBetween(start, *painted);
        sample.screenMs = msBetween(start, *drawn);
        sample.listMs = msBetween(start, untilQuiet ? *shown : *drawn);
        stop(pid);
        // Let the server forget the window before the next program starts.
        while (xcb_generic_event_t *event = m_x.next(Clock::now() + std::chrono::milliseconds(300)))
            free(event);
        return sample;
    }

private:
    struct Window {
        std::pair<int, int> size;
        xcb_damage_damage_t damage = 0;
    };

    bool showsMoreThanOneColour() {
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_target, 0, 0, windowWidth, windowHeight, ~0u),
            nullptr);
        if (!image)
            return false;
        const int length = xcb_get_image_data_length(image) / 4;
        const auto *pixels = reinterpret_cast<const uint32_t *>(xcb_get_image_data(image));
        bool several = false;
        for (int i = 1; i < length && !several; ++i)
            several = (pixels[i] & 0xffffff) != (pixels[0] & 0xffffff);
        free(image);
        return several;
    }

    bench::XWindowEvents m_x;
    xcb_connection_t *m_connection;
    std::map<xcb_window_t, Window> m_windows;
    xcb_window_t m_target = XCB_NONE;
};

struct Series {
    std::vector<Sample> samples;
    double median(double Sample::*field) const {
        std::vector<double> values;
        for (const Sample &sample : samples)
            values.push_back(sample.*field);
        return ::median(values);
    }
};

// Alternates the bare window and the hub, one warm-up run of each first.
void alternate(WindowWatcher &watcher, pid_t server, int rounds, bool untilQuiet, Series &bare, Series &hub) {
    watcher.measure(QStringLiteral(QUENDRA_BARE_WINDOW_EXECUTABLE), true, false, server);
    watcher.measure(QStringLiteral(QUENDRA_HUB_EXECUTABLE), false, untilQuiet, server);
    for (int round = 0; round < rounds; ++round) {
        bare.samples.push_back(watcher.measure(QStringLiteral(QUENDRA_BARE_WINDOW_EXECUTABLE), true, false, server));
        hub.samples.push_back(watcher.measure(QStringLiteral(QUENDRA_HUB_EXECUTABLE), false, untilQuiet, server));
    }
}

void printSeries(const char *title, const Series &bare, const Series &hub, bool list) {
    std::printf("%s\n", title);
    std::printf("  %-34s %12s %12s %9s\n", "", "bare window", "hub", "hub/bare");
    const auto row = [&](const char *name, double Sample::*field, const char *unit) {
        const double b = bare.median(field), h = hub.median(field);
        std::printf("  %-34s %9.1f %-2s %9.1f %-2s %8.2fx\n", name, b, unit, h, unit, h / b);
    };
    row("exec to window mapped", &Sample::mappedMs, "ms");
    row("exec to first paint", &Sample::firstPaintMs, "ms");
    row("exec to screen drawn", &Sample::screenMs, "ms");
    if (list)
        row("exec to list shown", &Sample::listMs, "ms");
    row("resident memory 5 s after", &Sample::residentMiB, "MiB");
    std::printf("  %-34s %7.1f %% %10.1f %%   (of one core)\n", "CPU over those 5 s", bare.median(&Sample::cpuPercent),
                hub.median(&Sample::cpuPercent));
    std::printf("  %-34s %7.1f %% %10.1f %%\n", "X server's CPU meanwhile", bare.median(&Sample::serverCpuPercent),
                hub.median(&Sample::serverCpuPercent));
}

void printRows(const char *screen, const Series &bare, const Series &hub, bool list) {
    const auto ratio = [&](const char *name, double Sample::*field, const char *unit) {
        const double b = bare.median(field), h = hub.median(field);
        std::printf("| %s: %s | %.1f %s | %.1f %s | %.2fx |\n", screen, name, h, unit, b, unit, h / b);
    };
    ratio("exec to first paint", &Sample::firstPaintMs, "ms");
    ratio("exec to screen drawn", &Sample::screenMs, "ms");
    if (list)
        ratio("exec to list shown", &Sample::listMs, "ms");
    ratio("resident memory at rest", &Sample::residentMiB, "MiB");
    const double b = bare.median(&Sample::cpuPercent), h = hub.median(&Sample::cpuPercent);
    std::printf("| %s: CPU at rest, %% of one core | %.1f %% | %.1f %% | %+.1f points |\n", screen, h, b, h - b);
}

// Registers and verifies an account through the stand-in's account API with the hub's own
// account service, which keeps the session where the hub finds it at its next start.
void signIn(test::DemoWorld &world) {
    QuendraAuthService &auth = QuendraAuthService::instance();
    test::awaitTask(auth.initialize());
    const QString email = QStringLiteral("bench@example.com");
    test::awaitTask(auth.signUpWithPassword(email, QStringLiteral("bench-password")));
    const std::optional<QString> failure = test::awaitTask(auth.verifyAccount(world.site().latestCodeFor(email)));
    if (failure || !auth.isSignedIn())
        qFatal("could not sign in: %s", qPrintable(failure.value_or(QStringLiteral("no session"))));
}

void setPath(const char *name, const QString &path) {
    QDir().mkpath(path);
    qputenv(name, QFile::encodeName(path));
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QUENDRA_IN_DESKTOP_SESSION")) {
        std::vector<char *> args{const_cast<char *>("bash"),
                                 const_cast<char *>(QUENDRA_SOURCE_DIR "/scripts/with-desktop-session.sh"),
                                 const_cast<char *>("/proc/self/exe")};
        std::string self(4096, '\0');
        const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (length > 0) {
            self.resize(size_t(length));
            args.back() = self.data();
        }
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("bash", args.data());
        std::perror("bash");
        return 1;
    }

    // Settings, data and caches of both programs stay in here; so does the stored session.
    QTemporaryDir home;
    setPath("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")));
    setPath("XDG_DATA_HOME", home.filePath(QStringLiteral("data")));
    setPath("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")));
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        setPath("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    QCoreApplication app(argc, argv);
    const bool hold = argc > 2 && QByteArray(argv[1]) == "--hold";
    const bool holdHome = hold && QByteArray(argv[2]) == "home";
    const int rounds = !hold && argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    const QUrl site(site::vendorSiteUrl());
    const bool loopback = site.host() == QLatin1String("127.0.0.1") || site.host() == QLatin1String("localhost");
    if (site.scheme() != QLatin1String("http") || !loopback || site.port() <= 0) {
        std::fprintf(stderr,
                     "The hub was built against %s; the bench needs a loopback address with a port "
                     "(configure with cmake --preset bench).\n",
                     qPrintable(site.toString()));
        return 2;
    }
    test::DemoWorld world(quint16(site.port()));
    VirtualDisplay display;
    qputenv("DISPLAY", display.name());
    WindowWatcher watcher(display.name());
    // A notification server on the display, as a desktop has one (and scripts/run.sh starts).
    QProcess notifications;
    notifications.setStandardOutputFile(QProcess::nullDevice());
    notifications.setStandardErrorFile(QProcess::nullDevice());
    notifications.start(QStringLiteral("dunst"), QStringList());

    if (hold) {
        if (holdHome)
            signIn(world);
        const pid_t pid = spawn(QStringLiteral(QUENDRA_HUB_EXECUTABLE));
        std::printf("hub: process %d on display %s\n", pid, display.name().constData());
        std::fflush(stdout);
        signal(SIGINT, [](int) {});
        pause();
        stop(pid);
        notifications.terminate();
        notifications.waitForFinished(5000);
        return 0;
    }

    const QByteArray loadBefore = loadAverage();
    Series bareSignIn, hubSignIn, bareHome, hubHome;
    alternate(watcher, display.pid(), rounds, false, bareSignIn, hubSignIn);
    signIn(world);
    alternate(watcher, display.pid(), rounds, true, bareHome, hubHome);
    const QByteArray loadAfter = loadAverage();
    notifications.terminate();
    notifications.waitForFinished(5000);

    std::printf("Start-up under Xvfb: the hub beside a bare Qt Widgets window (%d x %d, \"Quendra Core\"), "
                "alternately, medians of %d rounds\n",
                windowWidth, windowHeight, rounds);
    std::printf("load average before: %s, after: %s\n", loadBefore.constData(), loadAfter.constData());
    printSeries("sign-in screen (nobody signed in)", bareSignIn, hubSignIn, false);
    printSeries("home screen (a stored session, the demo catalog of 6 apps)", bareHome, hubHome, true);
    std::printf("\n| figure | hub | floor: bare window | ratio |\n|---|---|---|---|\n");
    printRows("sign-in screen", bareSignIn, hubSignIn, false);
    printRows("home screen", bareHome, hubHome, true);
    return 0;
}
