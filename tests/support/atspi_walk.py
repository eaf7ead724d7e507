#!/usr/bin/python3
# What a screen reader asks a program over the accessibility bus, for the
# real-window tests (tests/x_accessibility_serial_test.cc).
#
#   atspi_walk.py walk PID [--expect NAME]... [--expect-role ROLE=NAME]...
#       Finds the application of process PID among those registered on the
#       accessibility bus and walks its whole tree: every node's name, role,
#       description, states, attributes, relations, parent and index in it,
#       and what each interface it offers answers (Text, Value, Action,
#       Component, Image, Selection, Table with every cell, TableCell).
#       Then asks the program for its whole cache of items at once, as a
#       screen reader does when it starts. One line per node on standard
#       output; calls that failed on standard error.
#       Exit 0 when the walk went through and every --expect name was found
#       (--expect-role: a node of that role with that name); 3 when names
#       were missing; 2 when the program stopped answering (it crashed or
#       hung); 1 when it was not found on the bus.
#
#   atspi_walk.py listen
#       Registers for every event, as a screen reader does (the toolkit then
#       sends them all), and reads the name, role, states and parent of
#       each event's source until it is ended. Prints "listening" once
#       registered.
#
# Runs with the session's DBUS_SESSION_BUS_ADDRESS and DISPLAY: libatspi
# finds the accessibility bus through them.
import os
import signal
import sys

import warnings

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# ATSPI_WALK_TRACE=1: each call on standard error before it is made, to
# see which one a program died of.
TRACE = os.environ.get("ATSPI_WALK_TRACE") == "1"
MAX_NODES = 20000
MAX_DEPTH = 60
class ProgramGone(Exception):
    pass


def gone(error):
    text = str(error)
    return any(word in text for word in ("ServiceUnknown", "NoReply", "Disconnected", "Timeout", "timed out",
                                         "no longer exists", "disconnected from message bus",
                                         "The name is not activatable", "was not provided by any .service"))


class Walk:
    def __init__(self):
        self.lines = []
        self.failures = []
        self.nodes = 0
        self.seen = set()
        self.found = []  # (role, name)
        self.unanswered = 0  # calls the toolkit does not implement

    def ask(self, what, call, *args):
        """The answer of one call, or None when it failed (noted)."""
        if TRACE:
            print(f"? {what}", file=sys.stderr, flush=True)
        try:
            return call(*args)
        except GLib.Error as error:
            if TRACE:
                print(f"! {error}", file=sys.stderr, flush=True)
            if gone(error):
                raise ProgramGone(f"{what}: {error}")
            if "No such object path" in str(error):
                # Qt's answer to a method of an interface it does not
                # implement in full (GetLocalizedName, GetAttributeRun).
                self.unanswered += 1
                return None
            self.failures.append(f"{what}: {error}")
            return None

    def node(self, acc, path, depth):
        if self.nodes >= MAX_NODES:
            self.failures.append(f"{path}: more than {MAX_NODES} nodes, the rest not walked")
            return
        self.nodes += 1
        name = self.ask(f"{path} name", acc.get_name) or ""
        role = self.ask(f"{path} role", acc.get_role_name) or ""
        description = self.ask(f"{path} description", acc.get_description) or ""
        states = self.ask(f"{path} states", acc.get_state_set)
        state_names = []
        if states is not None:
            state_names = sorted(Atspi.StateType(s).value_nick for s in states.get_states())
        self.ask(f"{path} attributes", acc.get_attributes)
        self.ask(f"{path} locale", acc.get_object_locale)
        relations = self.ask(f"{path} relations", acc.get_relation_set) or []
        for relation in relations:
            for t in range(relation.get_n_targets()):
                target = relation.get_target(t)
                if target is not None:
                    self.ask(f"{path} relation target", target.get_name)
        self.ask(f"{path} index in parent", acc.get_index_in_parent)
        parent = self.ask(f"{path} parent", acc.get_parent)
        if parent is not None:
            self.ask(f"{path} parent's role", parent.get_role_name)
        interfaces = self.ask(f"{path} interfaces", acc.get_interfaces) or []
        facts = self.interfaces(acc, path, interfaces)
        self.found.append((role, name))
        self.lines.append("  " * depth + f"[{role}] {name!r}" + (f" ({description!r})" if description else "") +
                          f" {{{','.join(state_names)}}}" + (" " + " ".join(facts) if facts else ""))

        count = self.ask(f"{path} child count", acc.get_child_count) or 0
        if depth >= MAX_DEPTH:
            self.failures.append(f"{path}: deeper than {MAX_DEPTH}")
            return
        for i in range(count):
            child = self.ask(f"{path}/{i}", acc.get_child_at_index, i)
            if child is None:
                continue
            key = where(child)
            if key in self.seen:
                # Two places in the tree for one object: a screen reader
                # would go round in circles.
                self.failures.append(f"{path}/{i}: the same object as before ({key})")
                continue
            self.seen.add(key)
            self.node(child, f"{path}/{i}", depth + 1)

    def interfaces(self, acc, path, interfaces):
        facts = []
        if "Text" in interfaces:
            count = self.ask(f"{path} character count", Atspi.Text.get_character_count, acc) or 0
            text = self.ask(f"{path} text", Atspi.Text.get_text, acc, 0, -1)
            self.ask(f"{path} caret", Atspi.Text.get_caret_offset, acc)
            self.ask(f"{path} selections", Atspi.Text.get_n_selections, acc)
            self.ask(f"{path} default text attributes", Atspi.Text.get_default_attributes, acc)
            for offset in sorted({0, count // 2, max(count - 1, 0)}):
                for granularity in (Atspi.TextGranularity.CHAR, Atspi.TextGranularity.WORD,
                                    Atspi.TextGranularity.LINE):
                    self.ask(f"{path} text at {offset}", Atspi.Text.get_string_at_offset, acc, offset,
                             granularity)
                self.ask(f"{path} character extents at {offset}", Atspi.Text.get_character_extents, acc,
                         offset, Atspi.CoordType.SCREEN)
                self.ask(f"{path} text attributes at {offset}", Atspi.Text.get_text_attributes, acc, offset)
            facts.append(f"text={text!r}")
        if "Value" in interfaces:
            value = self.ask(f"{path} value", Atspi.Value.get_current_value, acc)
            self.ask(f"{path} minimum", Atspi.Value.get_minimum_value, acc)
            self.ask(f"{path} maximum", Atspi.Value.get_maximum_value, acc)
            self.ask(f"{path} increment", Atspi.Value.get_minimum_increment, acc)
            facts.append(f"value={value}")
        if "Action" in interfaces:
            names = []
            for i in range(self.ask(f"{path} actions", Atspi.Action.get_n_actions, acc) or 0):
                names.append(self.ask(f"{path} action {i}", Atspi.Action.get_action_name, acc, i))
                self.ask(f"{path} action {i} description", Atspi.Action.get_action_description, acc, i)
                self.ask(f"{path} action {i} key", Atspi.Action.get_key_binding, acc, i)
                self.ask(f"{path} action {i} local name", Atspi.Action.get_localized_name, acc, i)
            facts.append(f"actions={','.join(n or '?' for n in names)}")
        if "Component" in interfaces:
            e = self.ask(f"{path} extents", Atspi.Component.get_extents, acc, Atspi.CoordType.SCREEN)
            self.ask(f"{path} window extents", Atspi.Component.get_extents, acc, Atspi.CoordType.WINDOW)
            self.ask(f"{path} layer", Atspi.Component.get_layer, acc)
            self.ask(f"{path} alpha", Atspi.Component.get_alpha, acc)
            if e is not None:
                facts.append(f"at={e.x},{e.y},{e.width}x{e.height}")
                self.ask(f"{path} child at its middle", Atspi.Component.get_accessible_at_point, acc,
                         e.x + e.width // 2, e.y + e.height // 2, Atspi.CoordType.SCREEN)
        if "Image" in interfaces:
            self.ask(f"{path} image description", Atspi.Image.get_image_description, acc)
            self.ask(f"{path} image extents", Atspi.Image.get_image_extents, acc, Atspi.CoordType.SCREEN)
        if "Selection" in interfaces:
            n = self.ask(f"{path} selected children", Atspi.Selection.get_n_selected_children, acc) or 0
            for i in range(n):
                child = self.ask(f"{path} selected child {i}", Atspi.Selection.get_selected_child, acc, i)
                if child is not None:
                    self.ask(f"{path} selected child {i} name", child.get_name)
            facts.append(f"selected={n}")
        if "Table" in interfaces:
            facts.append(self.table(acc, path))
        if "TableCell" in interfaces:
            self.ask(f"{path} cell position", Atspi.TableCell.get_position, acc)
            self.ask(f"{path} cell spans", Atspi.TableCell.get_row_column_span, acc)
            self.ask(f"{path} cell's column headers", Atspi.TableCell.get_column_header_cells, acc)
            self.ask(f"{path} cell's table", Atspi.TableCell.get_table, acc)
        return facts

    def table(self, acc, path):
        rows = self.ask(f"{path} rows", Atspi.Table.get_n_rows, acc) or 0
        columns = self.ask(f"{path} columns", Atspi.Table.get_n_columns, acc) or 0
        self.ask(f"{path} caption", Atspi.Table.get_caption, acc)
        self.ask(f"{path} summary", Atspi.Table.get_summary, acc)
        self.ask(f"{path} selected rows", Atspi.Table.get_selected_rows, acc)
        self.ask(f"{path} selected columns", Atspi.Table.get_selected_columns, acc)
        cells = []
        for c in range(columns):
            self.ask(f"{path} column {c} description", Atspi.Table.get_column_description, acc, c)
            header = self.ask(f"{path} column {c} header", Atspi.Table.get_column_header, acc, c)
            if header is not None:
                self.ask(f"{path} column {c} header name", header.get_name)
        for r in range(rows):
            self.ask(f"{path} row {r} description", Atspi.Table.get_row_description, acc, r)
            self.ask(f"{path} row {r} header", Atspi.Table.get_row_header, acc, r)
            self.ask(f"{path} row {r} selected", Atspi.Table.is_row_selected, acc, r)
            row = []
            for c in range(columns):
                at = f"{path} cell {r},{c}"
                cell = self.ask(at, Atspi.Table.get_accessible_at, acc, r, c)
                index = self.ask(f"{at} index", Atspi.Table.get_index_at, acc, r, c)
                if index is not None and index >= 0:
                    self.ask(f"{at} row of index", Atspi.Table.get_row_at_index, acc, index)
                    self.ask(f"{at} column of index", Atspi.Table.get_column_at_index, acc, index)
                    self.ask(f"{at} extents of index", Atspi.Table.get_row_column_extents_at_index, acc, index)
                self.ask(f"{at} selected", Atspi.Table.is_selected, acc, r, c)
                if cell is None:
                    row.append("-")
                    continue
                name = self.ask(f"{at} name", cell.get_name) or ""
                self.ask(f"{at} role", cell.get_role_name)
                self.ask(f"{at} states", cell.get_state_set)
                if "Component" in (self.ask(f"{at} interfaces", cell.get_interfaces) or []):
                    self.ask(f"{at} extents", Atspi.Component.get_extents, cell, Atspi.CoordType.SCREEN)
                row.append(name)
            cells.append("|".join(row))
        return f"table={rows}x{columns}[{'; '.join(cells)}]"


def where(acc):
    """The bus name and object path of a node."""
    return (acc.app.bus_name if acc.app else "", acc.path)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def a11y_bus():
    """A connection of our own to the accessibility bus."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
    return Gio.DBusConnection.new_for_address_sync(
        reply.unpack()[0],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def cache_items(bus_name):
    """The program's whole cache of items (org.a11y.atspi.Cache.GetItems)."""
    bus = a11y_bus()
    reply = bus.call_sync(bus_name, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", None, None,
                          Gio.DBusCallFlags.NONE, 20000, None)
    return len(reply.unpack()[0])


def walk(argv):
    pid = int(argv[0])
    expected, expected_roles = [], []
    rest = argv[1:]
    while rest:
        option, value, rest = rest[0], rest[1], rest[2:]
        if option == "--expect":
            expected.append(value)
        elif option == "--expect-role":
            role, _, name = value.partition("=")
            expected_roles.append((role, name))
        else:
            print(f"unknown option {option}", file=sys.stderr)
            return 64
    app = None
    for _ in range(100):
        app = application(pid)
        if app is not None:
            break
        GLib.usleep(100000)
    if app is None:
        print(f"no application of process {pid} on the accessibility bus", file=sys.stderr)
        return 1
    # Every question goes to the program itself, none is answered from
    # libatspi's cache.
    app.set_cache_mask(Atspi.Cache.NONE)
    w = Walk()
    try:
        w.node(app, "app", 0)
        bus_name = where(app)[0]
        if not bus_name:
            raise ProgramGone("the application left the bus")
        items = cache_items(bus_name)
        w.lines.append(f"cache: {items} items")
        # The tree once more: what the first walk made (interfaces the
        # toolkit keeps) is asked for again.
        again = Walk()
        again.node(app, "app", 0)
        w.failures += again.failures
    except ProgramGone as error:
        print("\n".join(w.lines))
        print(f"the program stopped answering: {error}", file=sys.stderr)
        return 2
    except GLib.Error as error:
        print("\n".join(w.lines))
        if gone(error):
            print(f"the program stopped answering: {error}", file=sys.stderr)
            return 2
        raise
    print("\n".join(w.lines))
    print(f"{w.nodes} nodes, {w.unanswered} calls not implemented by the toolkit")
    for failure in w.failures:
        print(failure, file=sys.stderr)
    names = {name for _, name in w.found}
    missing = [n for n in expected if n not in names]
    missing += [f"{r}={n}" for r, n in expected_roles if (r, n) not in w.found]
    if missing:
        print("not found: " + "; ".join(missing), file=sys.stderr)
        return 3
    return 0


def listen():
    def read(event):
        source = event.source
        try:
            if source is not None:
                source.get_name()
                source.get_role_name()
                source.get_state_set()
                parent = source.get_parent()
                if parent is not None:
                    parent.get_name()
            print(f"{event.type} {source.get_role_name() if source else ''!s}", flush=True)
        except GLib.Error as error:
            print(f"{event.type}: {error}", flush=True)

    listener = Atspi.EventListener.new(read)
    for kind in ("object:", "window:", "focus:", "document:"):
        listener.register(kind)
    signal.signal(signal.SIGTERM, lambda *_: Atspi.event_quit())
    print("listening", flush=True)
    Atspi.event_main()
    return 0


def main():
    # Some calls are deprecated in libatspi; a screen reader still makes them.
    warnings.simplefilter("ignore", DeprecationWarning)
    Atspi.init()
    Atspi.set_timeout(10000, 15000)
    if len(sys.argv) >= 3 and sys.argv[1] == "walk":
        return walk(sys.argv[2:])
    if len(sys.argv) == 2 and sys.argv[1] == "listen":
        return listen()
    print(__doc__ if __doc__ else "usage: atspi_walk.py walk PID [--expect NAME]... | listen", file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main())
