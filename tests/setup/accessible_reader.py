#!/usr/bin/python3
"""Reads the installer's window through AT-SPI, as a screen reader does.

Prints one fact a line, tab-separated, for the test to check:
  item  ROLE  NAME  STATES    every object below the setup window
  changed  NAME               label names announced during a few seconds
  inserted TEXT LIVE          texts inserted meanwhile, and the live attribute
                              of the object that changed
  box  ROLE  NAME  STATES     every object below the close question
Then presses "Close" and, in the question, "Yes" through their actions, so
the installer ends. Exits 1 when the window or the question never shows.
"""

import sys
import time

import pyatspi
from gi.repository import GLib

CLOSE, YES = sys.argv[1], sys.argv[2]


def walk(obj):
    yield obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def states(obj):
    names = {pyatspi.STATE_CHECKED: "checked", pyatspi.STATE_SHOWING: "showing",
             pyatspi.STATE_ENABLED: "enabled", pyatspi.STATE_FOCUSABLE: "focusable",
             pyatspi.STATE_FOCUSED: "focused"}
    held = obj.getState()
    return ",".join(text for state, text in names.items() if held.contains(state))


def frames():
    """The installer's windows (frames), oldest first."""
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        out += [app.getChildAtIndex(j) for j in range(app.childCount)]
    return [f for f in out if f is not None and f.getState().contains(pyatspi.STATE_SHOWING)]


def find(frame, role, name):
    for obj in walk(frame):
        if obj.getRoleName() == role and obj.name == name:
            return obj
    return None


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        found = predicate()
        if found is not None:
            return found
        time.sleep(0.2)
    return None


def print_tree(tag, frame):
    for obj in walk(frame):
        if obj is not frame and obj.getRoleName() not in ("panel", "filler"):
            print("\t".join([tag, obj.getRoleName(), obj.name, states(obj)]), flush=True)


def main():
    window = wait_for(lambda: next((f for f in frames() if find(f, "push button", CLOSE)), None), 60)
    if window is None:
        print("no window", flush=True)
        return 1
    print_tree("item", window)

    changed = []

    def on_name(event):
        if event.source.getRoleName() == "label":
            changed.append("changed\t" + event.source.name)

    def on_insert(event):
        attributes = dict(a.split(":", 1) for a in event.source.getAttributes())
        changed.append("inserted\t%s\t%s" % (event.any_data, attributes.get("live", "")))

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")
    GLib.timeout_add(3500, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    for line in changed:
        print(line, flush=True)

    find(window, "push button", CLOSE).queryAction().doAction(0)
    box = wait_for(lambda: next((f for f in frames() if find(f, "push button", YES)), None), 30)
    if box is None:
        print("no question", flush=True)
        return 1
    print_tree("box", box)
    find(box, "push button", YES).queryAction().doAction(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
