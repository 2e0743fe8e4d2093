#!/usr/bin/python3
"""Drives the program as a screen reader's user does, with a listener on the
accessibility bus, and checks after each run that the window is the active
one again, that its button has the focus, and that the listener was told;
after each comparison, that it heard from the button the start line and
then the rest of the report, in the report's words. Five comparisons give
the five kinds of outcome: identical, sizes differ, a difference, the stop
after ten, and none (a missing file: the end line alone).

Usage: screen_reader_check.py PROGRAM FOLDER LINES
LINES prints the dialogs' titles, the report's lines and the report pane's
name from the texts table. Runs on the X display, window manager and D-Bus session it is given, with
the accessibility bus already up. Exits 77 when the bus answers nothing.
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

SKIP = 77
BUTTON_NAME = "Comparer"
# From the texts table, once main has asked LINES for them.
TEXTS = {}

# Long enough for a loaded machine; a window that Qt has lost never comes
# back, so a failing run costs this much once.
DIALOG_SECONDS = 15
BACK_SECONDS = 5


# The events that carry a message for the user without moving the focus:
# an announcement where the toolkit makes them, or else a new description.
MESSAGE_EVENTS = ("object:announcement", "object:property-change:accessible-description")


class Listener:
    """What a screen reader hears: focus and activation events, and the
    messages of MESSAGE_EVENTS, from the moment it registers, before the
    program starts. Registering is part of the check: Qt sends these events
    only while someone listens for them."""

    def __init__(self):
        self.heard = []
        self.messages = []
        pyatspi.Registry.registerEventListener(
            self.hear, "focus:", "window:activate",
            "object:state-changed:focused", "object:state-changed:active", *MESSAGE_EVENTS)

    def hear(self, event):
        if event.type in MESSAGE_EVENTS:
            text = event.any_data
            if not isinstance(text, str):
                # Qt 6.4 sends the object instead of its new description;
                # a screen reader then asks for it, and so does this.
                text = safely(lambda: clear_cache_of(event.source).get_description())
            if text:
                self.messages.append((event.type, event.source, text))
            return
        gained = event.type.startswith(("focus", "window:activate")) or event.detail1 == 1
        if gained:
            self.heard.append((event.type, event.source))

    def forget(self):
        self.heard.clear()
        self.messages.clear()

    def messages_from(self, is_it):
        return [text for _, source, text in self.messages if safely(lambda: is_it(source))]

    def heard_focus_on(self, is_it):
        return any(not kind.startswith("window:") and safely(lambda: is_it(source))
                   for kind, source in self.heard)


def pump_until(condition, seconds):
    """Lets the bus deliver its events until the condition holds."""
    context = GLib.MainContext.default()
    wake = GLib.timeout_add(20, lambda: True)
    deadline = time.monotonic() + seconds
    try:
        while True:
            while context.pending():
                context.iteration(False)
            if condition():
                return True
            if time.monotonic() > deadline:
                return False
            context.iteration(True)
    finally:
        GLib.source_remove(wake)


def has_state(accessible, state):
    # The program's own answer, not a state cached from earlier events.
    accessible.clear_cache()
    return accessible.get_state_set().contains(state)


def clear_cache_of(accessible):
    accessible.clear_cache()
    return accessible


def safely(question):
    """A question to an object that may be going away answers False."""
    try:
        return question()
    except GLib.Error:
        return False


def window_title_of(accessible):
    """The title of the top-level window that holds the object."""
    parent = accessible.get_parent()
    while parent is not None and parent.get_role() != pyatspi.ROLE_APPLICATION:
        accessible, parent = parent, parent.get_parent()
    return accessible.get_name() if parent is not None else None


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True)


class Program:
    """The program under the listener, and the steps of its runs."""

    def __init__(self, program, folder, listener):
        self.listener = listener
        self.folder = folder
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.process = subprocess.Popen([program], cwd=folder, env=environment)
        self.application = self.frame = self.button = self.report = None
        if not pump_until(self.find_window, DIALOG_SECONDS):
            self.fail("the window, its button and its report never appeared on the accessibility bus")
        if not pump_until(self.window_is_back, DIALOG_SECONDS):
            self.fail("at start, the window is not active with its button focused")
        # Announced as what it is, instead of a bare "text".
        if self.report.get_name() != TEXTS["report-name"]:
            self.fail(f'the report pane is called "{self.report.get_name()}", not "{TEXTS["report-name"]}"')

    def find_window(self):
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(index)
            if application is not None and safely(application.get_process_id) == self.process.pid:
                self.application = application
        if self.application is None:
            return False
        self.frame = self.child_window(lambda name: name.startswith("Compare deux fichiers"))
        if self.frame is None:
            return False
        self.button = pyatspi.findDescendant(self.frame, self.is_button)
        self.report = pyatspi.findDescendant(
            self.frame, lambda node: node.get_role() == pyatspi.ROLE_TEXT
            and node.get_state_set().contains(pyatspi.STATE_MULTI_LINE))
        return self.button is not None and self.report is not None

    def child_window(self, named):
        """A top-level window of the program, by its title: the main window's
        role is that of a plain widget, not a frame."""
        for index in range(self.application.get_child_count()):
            window = self.application.get_child_at_index(index)
            if window is not None and named(safely(window.get_name) or ""):
                return window
        return None

    def is_button(self, node):
        return node.get_role() == pyatspi.ROLE_PUSH_BUTTON and node.get_name() == BUTTON_NAME

    def window_is_back(self):
        return has_state(self.frame, pyatspi.STATE_ACTIVE) and has_state(self.button, pyatspi.STATE_FOCUSED)

    def fail(self, what):
        print("FAIL:", what, flush=True)
        self.process.kill()
        sys.exit(1)

    def path(self, name):
        return os.path.join(self.folder, name)

    # Each step forgets what was heard, acts, and waits for what follows.

    def open_dialog(self, start, title):
        """Starts the command (or answers the first dialog) and waits until
        the dialog titled so is active with its name box focused."""
        self.listener.forget()
        start()

        def dialog_ready():
            dialog = self.child_window(lambda name: name == title)
            if dialog is None or not safely(lambda: has_state(dialog, pyatspi.STATE_ACTIVE)):
                return False
            return self.listener.heard_focus_on(
                lambda source: source.get_role() == pyatspi.ROLE_TEXT and window_title_of(source) == title)

        if not pump_until(dialog_ready, DIALOG_SECONDS):
            self.fail(f'the dialog "{title}" never became active with its name box focused')

    def type_path(self, name):
        # The box offers "*.*", selected; typing replaces it.
        xdotool("type", "--delay", "20", self.path(name))

    def close_last_dialog(self, key, what):
        """Closes the dialog with the key, then waits for the window."""
        self.listener.forget()
        xdotool("key", key)
        if pump_until(lambda: self.window_is_back() and self.listener.heard_focus_on(self.is_button), BACK_SECONDS):
            return
        missing = []
        if not has_state(self.frame, pyatspi.STATE_ACTIVE):
            missing.append("the window is not active")
        if not has_state(self.button, pyatspi.STATE_FOCUSED):
            missing.append("the button has no focus")
        if not self.listener.heard_focus_on(self.is_button):
            missing.append("the listener heard no focus event for the button")
        self.fail(f"after {what}: " + "; ".join(missing))

    def press_button(self):
        xdotool("key", "Return")

    def click_button(self):
        extents = self.button.get_extents(Atspi.CoordType.SCREEN)
        xdotool("mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2),
                "click", "1")

    def compare(self, start, case, what):
        """A comparison of the pair named case, whose report holds the
        verdict line given by TEXTS[case], or no verdict for "missing"."""
        self.open_dialog(start, TEXTS["first-title"])
        self.type_path(case + "-first")
        self.open_dialog(lambda: xdotool("key", "Return"), TEXTS["second-title"])
        self.type_path(case + "-second")
        self.close_last_dialog("Return", what)
        # Through the Text interface by name: newer libatspi also has an
        # Accessible.get_text, which takes no range.
        lines = Atspi.Text.get_text(self.report, 0, -1).split("\n")
        verdict = lines[1:-1]
        if (case == "missing" and verdict) or (case != "missing" and TEXTS[case] not in verdict):
            self.fail(f"after {what}, the report is not that of the pair {case}:\n" + "\n".join(lines))
        started, outcome = lines[0], "\n".join(lines[1:])
        if not lines[-1].startswith(TEXTS["ended"]):
            self.fail(f"after {what}, the report has no end line:\n" + "\n".join(lines))

        # The outcome comes once the report is complete: wait for it.
        def heard_outcome():
            return outcome in self.listener.messages_from(self.is_button)

        if not pump_until(heard_outcome, BACK_SECONDS):
            self.fail(f"after {what}, the listener did not hear from the button the report after its start line, "
                      f"{outcome!r}; it heard {self.listener.messages_from(self.is_button)!r}")
        heard = self.listener.messages_from(self.is_button)
        # A description is read when the listener comes to its event, and
        # by then it may be the outcome already; an announcement carries
        # its own text.
        announced = any(kind == "object:announcement" for kind, _, _ in self.listener.messages)
        if announced and started not in heard[:heard.index(outcome)]:
            self.fail(f"after {what}, the listener did not hear the start line {started!r} before the outcome; "
                      f"it heard {heard!r}")
        if not has_state(self.button, pyatspi.STATE_FOCUSED):
            self.fail(f"after {what}, the button lost the focus once the outcome was told")
        print(f"ok: {what}, heard {heard!r}", flush=True)

    def escape_first(self):
        self.open_dialog(self.press_button, TEXTS["first-title"])
        self.close_last_dialog("Escape", "Escape in the first dialog")
        print("ok: Escape in the first dialog", flush=True)

    def escape_second(self):
        self.open_dialog(self.press_button, TEXTS["first-title"])
        self.type_path("identical-first")
        self.open_dialog(lambda: xdotool("key", "Return"), TEXTS["second-title"])
        self.close_last_dialog("Escape", "Escape in the second dialog")
        print("ok: Escape in the second dialog", flush=True)

    def end(self):
        self.process.terminate()
        self.process.wait(timeout=10)


# The pairs compared, by the name of the verdict line their report holds;
# "missing" has no first file, and so no verdict.
PAIRS = {
    "identical": (b"the same bytes\n", b"the same bytes\n"),
    "sizes": (b"ab", b"abc"),
    "difference": (b"abc", b"acc"),
    "stopped": (b"a" * 20, b"b" * 20),
    "missing": (None, b"x"),
}


def main():
    program, folder, lines = sys.argv[1:4]
    words = {"first-title": ["first-title"], "second-title": ["second-title"], "identical": ["identical"],
             "sizes": ["sizes"], "difference": ["difference", "1", "98", "99"], "stopped": ["stopped"],
             "ended": ["ended"], "report-name": ["report-name"]}
    printed = subprocess.run([lines, *(word for line in words.values() for word in line)],
                             check=True, capture_output=True, encoding="utf-8").stdout
    TEXTS.update(zip(words, printed.split("\n")))
    for case, contents in PAIRS.items():
        for name, bytes_ in zip(("first", "second"), contents):
            if bytes_ is not None:
                with open(os.path.join(folder, f"{case}-{name}"), "wb") as file:
                    file.write(bytes_)
    try:
        Atspi.get_desktop(0).get_child_count()
    except GLib.Error as error:
        print("SKIP: the accessibility registry does not answer:", error.message)
        sys.exit(SKIP)

    listener = Listener()
    comparer = Program(program, folder, listener)
    comparer.compare(comparer.press_button, "identical", "a comparison from the keyboard")
    comparer.compare(comparer.click_button, "sizes", "a comparison started by a click")
    comparer.escape_first()
    comparer.escape_second()
    comparer.compare(comparer.press_button, "difference", "a second comparison from the keyboard")
    comparer.compare(comparer.press_button, "stopped", "a comparison stopped after ten differences")
    comparer.compare(comparer.press_button, "missing", "a comparison of a missing file")
    comparer.end()


if __name__ == "__main__":
    main()
