#!/usr/bin/env python3
"""The stop on Ctrl+C of a Windows build, under wine: the same bytes as a Linux run's stop.

Usage: console_stop_test.py COMMAND...   (the program, e.g. tools/wine-run PREFIX tavrim.exe)

wine hands a SIGINT of its process to the program as the console's Ctrl+C event, on a thread of
its own, as Windows does. Each case feeds records through a FIFO as tavrim.in, waits until the
program has taken them all and waits for more, then presses Ctrl+C: standard error must be the
Linux run's line, tavrim.out the finished stars' whole lines, and the status Windows' own for
Ctrl+C, STATUS_CONTROL_C_EXIT (its low byte under wine). A console that nobody reads must not
hold the stop beyond its bounded time.
"""
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

COMMAND = []
STATUS_CONTROL_C_EXIT = 0xC000013A & 0xFF

RECORD = b"Star-%d 5.5 -12.5 0.1 0.02 -0.2 12.5\n"
LINE = b"%25s   3.1 -13.3  -7.8\r\n"


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


class Run:
    """The program in a fresh directory, tavrim.in a FIFO that this side writes."""

    def __init__(self, stdout_pipe=False):
        self.dir = tempfile.mkdtemp(prefix="tavrim-stop-")
        os.mkfifo(os.path.join(self.dir, "tavrim.in"))
        self.err = open(os.path.join(self.dir, ".stderr"), "wb")
        self.out = subprocess.PIPE if stdout_pipe else open(os.path.join(self.dir, ".stdout"), "wb")
        self.process = subprocess.Popen(COMMAND, cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err)
        self.fifo = os.open(os.path.join(self.dir, "tavrim.in"), os.O_WRONLY)

    def feed(self, data):
        os.write(self.fifo, data)
        deadline = time.monotonic() + 30
        while unread(self.fifo) != 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.5)  # the records taken are computed: the program waits on the FIFO

    def interrupt(self, timeout=30):
        started = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        status = self.process.wait(timeout=timeout)
        took = time.monotonic() - started
        os.close(self.fifo)
        self.err.close()
        if self.out is not subprocess.PIPE:
            self.out.close()
        with open(os.path.join(self.dir, ".stderr"), "rb") as f:
            err = f.read()
        table = None
        if os.path.exists(os.path.join(self.dir, "tavrim.out")):
            with open(os.path.join(self.dir, "tavrim.out"), "rb") as f:
                table = f.read()
        shutil.rmtree(self.dir)
        return status, err, table, took


def holds(n):
    return b"; tavrim.out holds the lines of the first %d star%s\r\n" % (n, b"" if n == 1 else b"s")


class CtrlC(unittest.TestCase):
    def test_stop_writes_the_finished_lines_and_says_so(self):
        # The record just before the read that waits is not yet taken as finished (the reader
        # looks one byte beyond it), as on Linux: 3 records fed, 2 stars finished.
        for fed, finished in [(0, 0), (1, 0), (2, 1), (3, 2), (200, 199)]:
            with self.subTest(records=fed):
                run = Run()
                run.feed(b"".join(RECORD % i for i in range(1, fed + 1)))
                status, err, table, _ = run.interrupt()
                self.assertEqual(status, STATUS_CONTROL_C_EXIT)
                self.assertEqual(err, b"tavrim: interrupted by SIGINT" + holds(finished))
                self.assertEqual(table, b"".join(LINE % (b"Star-%d" % i)
                                                 for i in range(1, finished + 1)))

    def test_console_nobody_reads_is_given_up_in_bounded_time(self):
        # Standard output a pipe that is never read: the progress messages fill it and the run
        # blocks in its write; the stop still writes the table's whole lines and ends within
        # its two seconds and the watchdog's one. wine cancels no write to a pipe: a stop that
        # is held in one is ended by the watchdog without its line (Windows cancels it).
        run = Run(stdout_pipe=True)
        # As much as the FIFO takes: the program stops reading once its console is full.
        os.set_blocking(run.fifo, False)
        try:
            os.write(run.fifo, b"".join(RECORD % i for i in range(1, 20001)))
        except BlockingIOError:
            pass
        time.sleep(2)
        status, err, table, took = run.interrupt(timeout=30)
        run.process.stdout.close()
        self.assertLess(took, 6)
        self.assertEqual(status, STATUS_CONTROL_C_EXIT)
        self.assertIsNotNone(table)
        lines = table.count(b"\r\n")
        self.assertGreater(lines, 0)
        self.assertEqual(table, b"".join(LINE % (b"Star-%d" % i) for i in range(1, lines + 1)))
        self.assertIn(err, [b"tavrim: interrupted by SIGINT" + holds(lines), b""])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write("usage: console_stop_test.py COMMAND...\n")
        sys.exit(2)
    # Each run has its own directory: a program named by a relative path is found from here.
    COMMAND = [os.path.abspath(c) if os.sep in c and os.path.exists(c) else c
               for c in sys.argv[1:]]
    unittest.main(argv=sys.argv[:1], verbosity=2)
