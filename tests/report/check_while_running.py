#!/usr/bin/env python3
"""compare-report while its comparison is under way, held there by the
release gate preloaded into it (see release_gate.cpp), so that nothing
here depends on how fast the machine scans: the progress line on a
terminal, rewritten in place and cleared at the end; no such line where
standard error is a file, on a run held longer; and a file written
meanwhile, which ends the run with no verdict and a reason.

Usage: check_while_running.py PROGRAM GATE_LIBRARY"""

import os
import re
import signal
import subprocess
import sys
import tempfile

program, gate_library = sys.argv[1:3]
# A guard against a hang only: every wait below is on a condition.
signal.alarm(100)

PAIR_LENGTH = 64 << 20
# Each chunk is released by the thread that scanned it, once it has: the
# first call holds that thread, while the others scan the rest of the pair
# and tell it as compared.
GATE_AT = "1"
PROGRESS = re.compile(rb"\r[0-9]+(,[0-9])? [KMG]?i?o sur 64,0 Mio compar\xc3\xa9s, "
                      rb"[0-9]+(,[0-9])? [KMGT]?i?o/s, encore [0-9]+:[0-9]{2} *")

failures = []


def fail(message):
    failures.append(message)
    print("FAILED: " + message)


def start_gated(gate, paths, stdout, stderr):
    environment = dict(os.environ, LD_PRELOAD=gate_library, COMPARER_TEST_GATE=gate, COMPARER_TEST_GATE_AT=GATE_AT)
    return subprocess.Popen([program, *paths], stdout=stdout, stderr=stderr, env=environment)


def open_gate(gate_writer):
    gate_writer.write(b"x")
    gate_writer.close()


with tempfile.TemporaryDirectory() as folder:
    def path(name):
        return os.path.join(folder, name)

    content = os.urandom(1 << 20) * (PAIR_LENGTH >> 20)
    # A pair for each run: the runs hold their files for themselves.
    for name in ("first", "second", "terminal-first", "terminal-second", "written", "unwritten"):
        with open(path(name), "wb") as file:
            file.write(content)
    for name in ("terminal-gate", "file-gate", "writer-gate"):
        os.mkfifo(path(name))

    # Standard error to a file, started first: it is held at least as long
    # as the run below takes to show its line.
    with open(path("file-out"), "wb") as out, open(path("file-err"), "wb") as err:
        to_file = start_gated(path("file-gate"), [path("first"), path("second")], out, err)
    file_gate = open(path("file-gate"), "wb")

    master, slave = os.openpty()
    with open(path("terminal-out"), "wb") as out:
        on_terminal = start_gated(path("terminal-gate"), [path("terminal-first"), path("terminal-second")], out,
                                  slave)
    os.close(slave)
    terminal_gate = open(path("terminal-gate"), "wb")

    shown = b""
    while not PROGRESS.search(shown):
        piece = os.read(master, 4096)
        if not piece:
            break
        shown += piece
    open_gate(terminal_gate)
    open_gate(file_gate)
    while True:
        try:
            piece = os.read(master, 4096)
        except OSError:  # the terminal's last holder has gone
            break
        if not piece:
            break
        shown += piece
    os.close(master)

    status = on_terminal.wait()
    if status != 0:
        fail(f"on a terminal: exited {status}, not 0")
    lines = shown.split(b"\r")
    widest = max(len(line.decode()) for line in lines if PROGRESS.match(b"\r" + line))
    # What is left on the terminal: the last rewrite blanks the widest line.
    if not re.fullmatch(rb"\r *\r", shown[shown.rfind(b"\r", 0, len(shown) - 1):]) or \
            len(lines[-2]) < widest or lines[-1] != b"":
        fail(f"on a terminal: the progress line was not cleared at the end: {shown!r}")
    if not all(PROGRESS.match(b"\r" + line) or line.strip() == b"" for line in lines[1:]) or lines[0] != b"":
        fail(f"on a terminal: standard error held more than the progress line: {shown!r}")
    identical = "Il n'y a aucune différence entre les fichiers\n".encode()
    with open(path("terminal-out"), "rb") as out:
        if out.read() != identical:
            fail("on a terminal: the report is not the identical files' line")

    status = to_file.wait()
    with open(path("file-err"), "rb") as err, open(path("file-out"), "rb") as out:
        said, printed = err.read(), out.read()
    if status != 0 or said or printed != identical:
        fail(f"standard error to a file: exited {status}, said {said!r}, printed {printed!r}")

    # Another program writes a file while it is compared: no verdict.
    with open(path("writer-out"), "wb") as out, open(path("writer-err"), "wb") as err:
        written = start_gated(path("writer-gate"), [path("unwritten"), path("written")], out, err)
    writer_gate = open(path("writer-gate"), "wb")
    with open(path("written"), "r+b") as file:
        file.write(b"changed")
    open_gate(writer_gate)
    status = written.wait()
    with open(path("writer-err"), "rb") as err, open(path("writer-out"), "rb") as out:
        said, printed = err.read().decode(), out.read()
    expected = f"compare-report : {path('written')} : ce fichier a changé pendant la comparaison\n"
    if status != 2 or said != expected or printed:
        fail(f"written meanwhile: exited {status}, said {said!r}, printed {printed!r}")

if failures:
    sys.exit(1)
print("compare-report: progress on a terminal only, and a write meanwhile ends with a reason")
