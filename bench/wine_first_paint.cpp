// Start-up of the Windows hub under Wine beside its floor, a bare Qt Widgets window built with the
// same prefix and staged the same way: the time from exec to the first drawing inside the
// window's client area (the DAMAGE extension of the X server Wine draws on), started alternately,
// one warm-up run of each first. Prints the medians and their ratio. No goal yet: a figure.
//
//   wine-first-paint ROUNDS WINE FLOOR.exe HUB.exe      (Windows paths of both programs)
//
// scripts/windows/test.sh builds and runs it with the display, the Wine prefix and the
// environment of its run. Plain C++ and xcb, so it needs nothing of the hub's build.

#include "x_window_events.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = quendra::bench::XWindowEvents::Clock;

// The client area of the windows measured, as both programs set it.
constexpr int clientWidth = 1100;
constexpr int clientHeight = 760;

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "wine-first-paint: %s\n", message.c_str());
    std::exit(1);
}

struct Window {
    int width = 0;
    int height = 0;
    xcb_damage_damage_t damage = 0;
};

class Watcher {
public:
    Watcher() : m_x(nullptr), m_connection(m_x.connection()) {}

    // Milliseconds from starting the program to the first drawing inside the client area of
    // its window: the first top-level window at least as large as the client area, whose frame
    // (Wine's own, without a window manager) lies around the client area at the bottom.
    double firstPaint(const std::string &wine, const std::string &program) {
        m_windows.clear();
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(wine, program);
        std::optional<double> painted;
        const Clock::time_point giveUp = start + std::chrono::seconds(120);
        while (!painted) {
            xcb_generic_event_t *event = m_x.next(giveUp);
            if (!event)
                die(program + " drew nothing in a window of " + std::to_string(clientWidth) + " x " +
                    std::to_string(clientHeight) + " within 120 s");
            const Clock::time_point now = Clock::now();
            switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                if (created->parent == m_x.root() && !created->override_redirect) {
                    Window &window = m_windows[created->window];
                    window.width = created->width;
                    window.height = created->height;
                    window.damage = m_x.watch(created->window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto *configured = reinterpret_cast<xcb_configure_notify_event_t *>(event);
                if (auto it = m_windows.find(configured->window); it != m_windows.end()) {
                    it->second.width = configured->width;
                    it->second.height = configured->height;
                }
                break;
            }
            default:
                if (m_x.isDamage(event)) {
                    const auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                    const auto it = m_windows.find(damage->drawable);
                    if (it != m_windows.end() && inClientArea(it->second, damage->area))
                        painted = std::chrono::duration<double, std::milli>(now - start).count();
                }
                break;
            }
            free(event);
        }
        close(pid);
        // The server forgets the windows, and Wine the process, before the next program starts.
        while (xcb_generic_event_t *event = m_x.next(Clock::now() + std::chrono::seconds(1)))
            free(event);
        return *painted;
    }

private:
    static bool inClientArea(const Window &window, const xcb_rectangle_t &area) {
        if (window.width < clientWidth || window.height < clientHeight)
            return false;
        const int border = (window.width - clientWidth) / 2;
        const int top = window.height - clientHeight - border;
        return area.x + area.width > border && area.x < border + clientWidth && area.y + area.height > top &&
               area.y < top + clientHeight;
    }

    static pid_t spawn(const std::string &wine, const std::string &program) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv{const_cast<char *>(wine.c_str()), const_cast<char *>(program.c_str()), nullptr};
        pid_t pid = 0;
        const int error = posix_spawn(&pid, wine.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            die("cannot start " + wine + ": " + std::strerror(error));
        return pid;
    }

    xcb_atom_t atom(const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // Closes the program as a user would, through its windows' close button, so that it ends as
    // it does every day and leaves Wine nothing to clean up after the next program has started;
    // a program still running after 20 s is killed.
    void close(pid_t pid) {
        const xcb_atom_t protocols = atom("WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
        for (const auto &[window, state] : m_windows) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = protocols;
            message.data.data32[0] = deleteWindow;
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        }
        xcb_flush(m_connection);
        for (int i = 0; i < 400; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    quendra::bench::XWindowEvents m_x;
    xcb_connection_t *m_connection;
    std::map<xcb_window_t, Window> m_windows;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5 || std::atoi(argv[1]) < 1)
        die("usage: wine-first-paint ROUNDS WINE FLOOR.exe HUB.exe");
    const int rounds = std::atoi(argv[1]);
    const std::string wine = argv[2], floor = argv[3], hub = argv[4];
    Watcher watcher;
    watcher.firstPaint(wine, floor);
    watcher.firstPaint(wine, hub);
    std::vector<double> floorTimes, hubTimes;
    for (int round = 0; round < rounds; ++round) {
        floorTimes.push_back(watcher.firstPaint(wine, floor));
        hubTimes.push_back(watcher.firstPaint(wine, hub));
    }
    const double floorMs = median(floorTimes), hubMs = median(hubTimes);
    std::printf("under Wine, exec to first paint (median of %d): hub %.0f ms, bare Qt Widgets window %.0f ms, %.2fx\n",
                rounds, hubMs, floorMs, hubMs / floorMs);
    return 0;
}
