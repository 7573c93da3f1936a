#!/usr/bin/python3
"""A screen reader's view of the desktop, for the tests: a separate process on the accessibility
bus that answers one command per line on standard input with one JSON line on standard output.

  app MS NAME     wait until an application named NAME is on the bus
  focused         the focused object of that application's active window
  tree            every object of that window, depth first
  clear           forget the events received so far
  wait TYPE MS    the first event received (since the last clear) whose type starts with TYPE
  events          every event received since the start

An object is {role, name, description, states, x, y, width, height, depth}; an event is {type,
detail1, detail2, text, role, name}. Every answer has "ok", and "why" when it is false. The first
line, {"ok": true, "ready": true}, says that the events are listened to.
"""

import json
import os
import sys

import pyatspi
from gi.repository import Atspi, GLib

EVENTS = (
    "object:state-changed",
    "object:text-changed",
    "object:property-change",
    "object:children-changed",
    "object:announcement",
    "window:activate",
    "window:deactivate",
    "focus:",
)


def answer(**fields):
    print(json.dumps({"ok": "why" not in fields, **fields}, ensure_ascii=False), flush=True)


def describe(obj, depth=0):
    states = obj.getState()
    try:
        x, y, width, height = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        x = y = width = height = 0
    return {
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "description": obj.description or "",
        "states": sorted(s.value_nick for s in states.getStates()),
        "x": x, "y": y, "width": width, "height": height,
        "depth": depth,
    }


class Reader:
    def __init__(self):
        self.app = None
        self.received = []
        self.queue = []
        self.waiting = None
        self.lines = []
        self.pending = b""
        self.closed = False
        self.busy = False

    # Events: each one is kept, and may end a pending wait.
    def on_event(self, event):
        try:
            role, name = event.source.getRoleName(), event.source.name or ""
        except Exception:
            role, name = "", ""
        text = event.any_data if isinstance(event.any_data, str) else ""
        entry = {"type": event.type, "detail1": event.detail1, "detail2": event.detail2,
                 "text": text, "role": role, "name": name}
        self.received.append(entry)
        self.queue.append(entry)
        self.check_wait()

    def check_wait(self):
        if self.waiting is None:
            return
        prefix, timer = self.waiting
        while self.queue:
            entry = self.queue.pop(0)
            if entry["type"].startswith(prefix):
                GLib.source_remove(timer)
                self.waiting = None
                answer(event=entry)
                self.done()
                return

    def wait_timed_out(self, prefix, ms):
        self.waiting = None
        answer(why=f"no {prefix} event within {ms} ms")
        self.done()
        return False

    # The application and its window.
    def find_app(self, name):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        return None

    def window(self):
        if self.app is None:
            return None
        windows = [w for w in self.app if w is not None]
        for wanted in (pyatspi.STATE_ACTIVE, pyatspi.STATE_SHOWING):
            for w in windows:
                if w.getState().contains(wanted):
                    return w
        return None

    def walk(self, obj, depth=0):
        yield obj, depth
        for child in obj:
            if child is not None:
                yield from self.walk(child, depth + 1)

    # Commands: one at a time; a wait holds the ones after it back.
    def on_input(self, source, condition):
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            self.closed = True
            self.next()
            return False
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            if line.strip():
                self.lines.append(line.decode().split())
        self.next()
        return True

    def done(self):
        self.busy = False
        self.next()

    def next(self):
        while self.lines and not self.busy:
            words = self.lines.pop(0)
            self.busy = True
            try:
                self.run(*words)
            except Exception as error:
                answer(why=f"{' '.join(words)}: {error}")
                self.busy = False
        if self.closed and not self.lines and not self.busy:
            pyatspi.Registry.stop()

    def run(self, command, *arguments):
        if command == "app":
            self.wait_for_app(" ".join(arguments[1:]), int(arguments[0]))
            return
        if command == "wait":
            prefix, ms = arguments[0], int(arguments[1])
            self.waiting = (prefix, GLib.timeout_add(ms, self.wait_timed_out, prefix, ms))
            self.check_wait()
            return
        if command == "focused":
            window = self.window()
            found = [o for o, _ in self.walk(window) if o.getState().contains(
                pyatspi.STATE_FOCUSED)] if window else []
            if found:
                answer(object=describe(found[-1]))
            else:
                answer(why="nothing has the focus")
        elif command == "tree":
            window = self.window()
            if window:
                answer(objects=[describe(o, d) for o, d in self.walk(window)])
            else:
                answer(why="the application shows no window")
        elif command == "clear":
            self.queue.clear()
            answer()
        elif command == "events":
            answer(events=self.received)
        else:
            answer(why=f"unknown command {command}")
        self.busy = False

    def wait_for_app(self, name, ms):
        deadline = GLib.get_monotonic_time() + ms * 1000

        def look():
            app = self.find_app(name)
            if app is not None:
                # Every question goes to the application itself, never to an old copy.
                Atspi.Accessible.set_cache_mask(app, Atspi.Cache.NONE)
                self.app = app
                answer()
            elif GLib.get_monotonic_time() < deadline:
                return True
            else:
                answer(why=f"no application {name} within {ms} ms")
            self.done()
            return False

        if look():
            GLib.timeout_add(20, look)


def main():
    reader = Reader()
    pyatspi.Registry.registerEventListener(reader.on_event, *EVENTS)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, reader.on_input)
    answer(ready=True)
    pyatspi.Registry.start(gil=False)


if __name__ == "__main__":
    main()
