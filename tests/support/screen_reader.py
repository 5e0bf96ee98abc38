#!/usr/bin/python3
"""What a screen reader sees of one running program: its tree on the accessibility bus (AT-SPI).

Run as `screen_reader.py PID`. Once the program with that process id has joined the bus it
prints {"ready": true}; then it answers each JSON request read from standard input, one per
line, with one JSON line on standard output:

  {"op": "tree"}                          every showing object, depth first (with "within", every
                                          one inside that object):
                                          {"nodes": [{"role", "name", "description", "states",
                                          "actions", "extents": [x, y, w, h], "value", "depth"}]}
  {"op": "act", "role", "name", "action"} runs the named action (any case) of the first showing
                                          object with that role and name (with "within": {"role",
                                          "name"}, the first inside that object)
  {"op": "type", "role", "name", "text"}  replaces the text of an editable object
  {"op": "focus", "role", "name"}         gives an object the keyboard focus
  {"op": "events"}                        what was announced since the last ask: objects that
                                          started showing and names that changed,
                                          [{"event", "role", "name"}]
  {"op": "quit"}

Answers to act, type and focus are {"ok": true} or {"error": TEXT}. Only the bus is used: the
program is never touched any other way.

It runs Debian's system Python, which has the pyatspi bindings.
"""

import json
import os
import select
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

FIND_TIMEOUT_S = 60


def states_of(acc):
    try:
        return sorted(s.value_nick for s in acc.getState().getStates())
    except Exception:
        return []


def is_showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def actions_of(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def extents_of(acc):
    try:
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return [box.x, box.y, box.width, box.height]


def value_of(acc):
    try:
        value = acc.queryValue()
    except NotImplementedError:
        return None
    return {"current": value.currentValue, "minimum": value.minimumValue, "maximum": value.maximumValue}


def describe(acc, depth):
    return {
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "description": acc.description or "",
        "states": states_of(acc),
        "actions": actions_of(acc),
        "extents": extents_of(acc),
        "value": value_of(acc),
        "depth": depth,
    }


def showing_objects(root):
    """Depth first, the showing objects under `root` (not the application itself)."""
    stack = [(root, 0)]
    while stack:
        acc, depth = stack.pop()
        children = []
        for i in range(acc.childCount):
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                continue
            if child is not None and is_showing(child):
                children.append(child)
        for child in reversed(children):
            yield child, depth + 1
            stack.append((child, depth + 1))


def walk(root):
    # Children come out right after their parent: a second walk keeps the order for readers.
    nodes = []

    def visit(acc, depth):
        for i in range(acc.childCount):
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                continue
            if child is None or not is_showing(child):
                continue
            nodes.append(describe(child, depth + 1))
            visit(child, depth + 1)

    visit(root, 0)
    return nodes


def find(root, role, name):
    for acc, _ in showing_objects(root):
        if acc.getRoleName() == role and (acc.name or "") == name:
            return acc
    return None


def find_application(pid):
    deadline = time.monotonic() + FIND_TIMEOUT_S
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        pump(0.2)
    return None


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        left = end - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, 0.02))


class Announcements:
    def __init__(self, pid):
        self.pid = pid
        self.events = []
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register("object:state-changed:showing")
        self.listener.register("object:property-change:accessible-name")

    def on_event(self, event):
        source = event.source
        try:
            if source.get_process_id() != self.pid:
                return
            if event.type.startswith("object:state-changed") and not event.detail1:
                return
            self.events.append({"event": event.type, "role": source.getRoleName(), "name": source.name or ""})
        except Exception:
            pass

    def take(self):
        events, self.events = self.events, []
        return events


def handle(app, announcements, request):
    op = request.get("op")
    if op == "events":
        return {"events": announcements.take()}
    scope = app
    within = request.get("within")
    if within:
        scope = find(app, within.get("role", ""), within.get("name", ""))
        if scope is None:
            return {"error": "no showing %s named %r" % (within.get("role"), within.get("name"))}
    if op == "tree":
        return {"nodes": walk(scope)}
    target = find(scope, request.get("role", ""), request.get("name", ""))
    if target is None:
        return {"error": "no showing %s named %r" % (request.get("role"), request.get("name"))}
    if op == "act":
        wanted = request.get("action", "").lower()
        try:
            action = target.queryAction()
        except NotImplementedError:
            return {"error": "it has no actions"}
        for i in range(action.nActions):
            if action.getName(i).lower() == wanted:
                return {"ok": bool(action.doAction(i))}
        return {"error": "no action %r among %r" % (wanted, actions_of(target))}
    if op == "type":
        try:
            editable = target.queryEditableText()
        except NotImplementedError:
            return {"error": "it is not editable"}
        return {"ok": bool(editable.setTextContents(request.get("text", "")))}
    if op == "focus":
        try:
            return {"ok": bool(target.queryComponent().grabFocus())}
        except NotImplementedError:
            return {"error": "it cannot take the focus"}
    return {"error": "unknown request %r" % op}


def answer(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main():
    pid = int(sys.argv[1])
    app = find_application(pid)
    if app is None:
        answer({"ready": False, "error": "process %d never joined the accessibility bus" % pid})
        return 1
    # Every read goes to the program, so what it says is what it shows now.
    app.set_cache_mask(Atspi.Cache.NONE)
    announcements = Announcements(pid)
    answer({"ready": True})

    pending = b""
    stdin = sys.stdin.fileno()
    while True:
        readable, _, _ = select.select([stdin], [], [], 0.02)
        pump(0)
        if not readable:
            continue
        chunk = os.read(stdin, 65536)
        if not chunk:
            return 0
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if not line.strip():
                continue
            request = json.loads(line)
            if request.get("op") == "quit":
                return 0
            try:
                answer(handle(app, announcements, request))
            except Exception as error:  # a vanished object, a bus error: the test reads why
                answer({"error": "%s: %s" % (type(error).__name__, error)})


if __name__ == "__main__":
    sys.exit(main())
