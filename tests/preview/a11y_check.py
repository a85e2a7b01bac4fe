#!/usr/bin/python3
"""Reads the preview through AT-SPI, as a screen reader does, in a window on Xvfb:
a heading must say its level, a link its target, a table's header cells must be
column headers and a list item must be named by its text.

Qt's bridge drops object attributes and unknown text attributes, so the level
travels in the heading's description ("Level 2"), the target in the link's.

Run inside its own session bus: dbus-run-session -- a11y_check.py WINDOW_PROGRAM
"""
import os
import subprocess
import sys
import time

import pyatspi

MARKDOWN = ("# Title\n\n## Second level\n\nSee [the site](https://example.com/page) now.\n\n"
            "| Fruit | Count |\n|---|---|\n| pear | 3 |\n\n- first point\n- second point\n")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    return xvfb, ":" + display


def walk(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find_app(name, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)  # polling the registry: AT-SPI has no wait-for-application call
    return None


def main():
    window_program = sys.argv[1]
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1", NO_AT_BRIDGE="0")
    app_process = subprocess.Popen([window_program, MARKDOWN], env=env)
    failures = []
    try:
        app = find_app("quilvar-a11y-check", time.monotonic() + 20)
        if app is None:
            print("the preview window never appeared on the accessibility bus")
            return 1
        headings = {}
        links = {}
        cells = {}
        items = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not (len(headings) >= 2 and links and len(cells) >= 4 and items):
            items = []
            for node in walk(app):
                role = node.getRole()
                if role == pyatspi.ROLE_HEADING:
                    headings[node.name] = node.description
                elif role == pyatspi.ROLE_LINK:
                    links[node.name] = node.description
                elif role == pyatspi.ROLE_TABLE_CELL:
                    cells[node.name] = "cell"
                elif role in (pyatspi.ROLE_COLUMN_HEADER, pyatspi.ROLE_TABLE_COLUMN_HEADER):
                    cells[node.name] = "column header"
                elif role == pyatspi.ROLE_LIST_ITEM:
                    items.append(node.name)
            time.sleep(0.1)  # polling the tree: it is built when first asked for
        if headings.get("Title") != "Level 1":
            failures.append("heading 'Title' without level 1: %r" % (headings,))
        if headings.get("Second level") != "Level 2":
            failures.append("heading 'Second level' without level 2: %r" % (headings,))
        if links.get("the site") != "https://example.com/page":
            failures.append("link without its target: %r" % (links,))
        headers = {"Fruit", "Count"}
        for name in ("Fruit", "Count", "pear", "3"):
            wanted = "column header" if name in headers else "cell"
            if cells.get(name) != wanted:
                failures.append("cell %r is not a %s: %r" % (name, wanted, cells))
        if items != ["first point", "second point"]:
            failures.append("list items not named by their text: %r" % (items,))
    finally:
        app_process.terminate()
        app_process.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
