#!/usr/bin/python3
"""A screen reader's view of Zelvo Searcher over the AT-SPI bus: presses
"Search Zelvo" through its accessible action, twice, and checks what a
client walking the tree from the application's root then finds. Run by
tst_atspi.sh, which sets up the buses, the switches and the program.

    atspi_check.py --pid PID --switches N --first-ip A.B.C.D

Prints one line per check; exits 1 at the first that fails.
"""
import argparse
import ipaddress
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TITLE = "Korvane Zelvo Seacher v1.2"
HEADERS = ["Device", "IP", "MAC", "Device description", "Device Location"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


def safe(call, default=None):
    try:
        return call()
    except GLib.Error:  # an object that went away meanwhile
        return default


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def wait_for(condition, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        pump(0.05)
    return condition()


def walk(node):
    """node and everything below it, depth first, as a screen reader's
    review walks the tree: by child index."""
    yield node
    for i in range(safe(node.get_child_count, 0)):
        child = safe(lambda: node.get_child_at_index(i))
        if child is not None:
            yield from walk(child)


def same(a, b):
    return a is not None and b is not None and a.path == b.path


def role(node):
    return safe(node.get_role_name, "")


def states(node):
    found = safe(node.get_state_set)
    return set() if found is None else {Atspi.StateType(v).value_nick for v in found.get_states()}


def find_app(pid, seconds):
    found = []

    def look():
        desktop = Atspi.get_desktop(0)
        for i in range(safe(desktop.get_child_count, 0)):
            app = safe(lambda: desktop.get_child_at_index(i))
            if app is not None and safe(app.get_process_id) == pid:
                found.append(app)
                return True
        return False

    if not wait_for(look, seconds):
        fail("the program (pid %d) did not register on the accessibility bus" % pid)
    return found[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--switches", type=int, required=True)
    parser.add_argument("--first-ip", required=True)
    args = parser.parse_args()
    first = ipaddress.IPv4Address(args.first_ip)
    ips = {str(first + n) for n in range(args.switches)}
    count = "%d switches answered" % args.switches

    app = find_app(args.pid, 20)
    print("ok: the program is on the accessibility bus as %r" % safe(app.get_name))
    frames = [child for child in walk(app) if role(child) == "frame"]
    check(len(frames) == 1 and safe(frames[0].get_name) == TITLE, "one window, named %r" % TITLE)
    frame = frames[0]
    buttons = [n for n in walk(frame) if role(n) == "push button" and safe(n.get_name) == "Search Zelvo"]
    check(len(buttons) == 1, "a push button named 'Search Zelvo'")
    button = buttons[0]
    check(wait_for(lambda: "focused" in states(button), 5), "the button has the focus at the start")

    descriptions = []

    def on_description(event):
        text = event.any_data if isinstance(event.any_data, str) else safe(event.source.get_description, "")
        if text:
            descriptions.append((safe(event.source.get_name), text))

    listener = Atspi.EventListener.new(on_description)
    listener.register("object:property-change:accessible-description")
    pump(0.3)

    action = button.get_action_iface()
    press = [safe(lambda i=i: action.get_action_name(i)) for i in range(action.get_n_actions())].index("Press")
    for scan in (1, 2):
        del descriptions[:]
        action.do_action(press)
        check(wait_for(lambda: descriptions, 10), "scan %d: the device table's description changes at its end" % scan)
        pump(0.5)  # nothing more should come
        check(sorted(descriptions) == [("Search Zelvo", count), ("Switches found", count)],
              "scan %d: told once, %r, by the table named 'Switches found' and by the button, where the focus"
              " goes back (heard: %r)" % (scan, count, descriptions))
        check(wait_for(lambda: "focused" in states(button) and "enabled" in states(button), 5),
              "scan %d: the focus is back on the enabled button" % scan)
    listener.deregister("object:property-change:accessible-description")

    # The walk a screen reader's review makes, from the application's root.
    tables = [n for n in walk(app) if role(n) == "table"]
    check(len(tables) == 1, "one table in the tree, not the empty frame's (found %d)" % len(tables))
    table = tables[0]
    check(safe(table.get_name) == "Switches found", "it is named 'Switches found'")
    check(safe(table.get_description) == count, "its description is %r" % count)
    parent = table.get_parent()
    index = table.get_index_in_parent()
    check(index >= 0 and same(safe(lambda: parent.get_child_at_index(index)), table),
          "its parent [%s] lists it at its index in parent, %d" % (role(parent), index))
    ancestor = parent
    while ancestor is not None and not same(ancestor, frame):
        ancestor = safe(ancestor.get_parent)
    check(same(ancestor, frame), "it lies under the window")

    grid = table.get_table_iface()
    check((grid.get_n_rows(), grid.get_n_columns()) == (16, 5), "16 rows and 5 columns, as the screen shows")
    headers = [safe(lambda c=c: grid.get_column_header(c).get_name()) for c in range(5)]
    check(headers == HEADERS, "the column headers %s" % headers)
    listed = {safe(lambda r=r: grid.get_accessible_at(r, 1).get_name()) for r in range(args.switches)}
    check(listed == ips, "rows 1 to %d hold the switches' IP addresses %s" % (args.switches, sorted(ips)))
    walked = {safe(n.get_name) for n in walk(table) if role(n) == "table cell"}
    check(ips <= walked, "walking the table's children finds every listed IP address")

    extents = table.get_extents(Atspi.CoordType.SCREEN)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    hit = safe(lambda: frame.get_accessible_at_point(x, y, Atspi.CoordType.SCREEN))
    check(same(hit, table) or same(safe(lambda: hit.get_parent()), table),
          "a hit test in the table's middle (%d,%d) finds the table or its cell, not the frame" % (x, y))


if __name__ == "__main__":
    main()
