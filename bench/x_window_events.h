// What the start-up benches watch of an X server: the top-level windows created on it and what is
// drawn into them (the DAMAGE extension). Plain xcb, so that a bench built without Qt can use it.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <poll.h>

namespace quendra::bench {

class XWindowEvents {
public:
    using Clock = std::chrono::steady_clock;

    // display: as for XOpenDisplay (nullptr: $DISPLAY). A server that cannot be reached, or has no
    // DAMAGE extension, ends the bench.
    explicit XWindowEvents(const char *display) {
        m_connection = xcb_connect(display, nullptr);
        if (xcb_connection_has_error(m_connection))
            fail("cannot connect to the X server");
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present)
            fail("the X server has no DAMAGE extension");
        m_damageEvent = damage->first_event;
        free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~XWindowEvents() { xcb_disconnect(m_connection); }
    XWindowEvents(const XWindowEvents &) = delete;
    XWindowEvents &operator=(const XWindowEvents &) = delete;

    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    // Whether the event tells of something drawn into a window being watched.
    bool isDamage(const xcb_generic_event_t *event) const {
        return event->response_type == m_damageEvent + XCB_DAMAGE_NOTIFY;
    }

    // Starts reporting what is drawn into the window, at the level given.
    xcb_damage_damage_t watch(xcb_window_t window, xcb_damage_report_level_t level) {
        const xcb_damage_damage_t damage = xcb_generate_id(m_connection);
        xcb_damage_create(m_connection, damage, window, level);
        xcb_flush(m_connection);
        return damage;
    }

    // The next event, or nullptr once `until` has passed; the caller frees it.
    xcb_generic_event_t *next(Clock::time_point until) {
        for (;;) {
            if (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
                return event;
            if (xcb_connection_has_error(m_connection))
                fail("lost the X server");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return nullptr;
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            poll(&fd, 1, int(left));
        }
    }

private:
    [[noreturn]] static void fail(const char *what) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    uint8_t m_damageEvent = 0;
};

}  // namespace quendra::bench
