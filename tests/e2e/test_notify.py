"""Reports to a service manager: with NOTIFY_SOCKET set, the daemon sends
READY=1 once the Running line is out, a STATUS= summary with every status
line, and STOPPING=1 last; the log and the outputs stay as they are."""

import array
import os
import signal
import socket
import tempfile
import time
import unittest
from unittest import mock

from harness import STATUS_RE, DaemonTestCase, check_log, check_state

GENOME = 0x1F2E3D4C
START_TICK = 0x00000100
SETTLE = 8
LONG = 100000000  # more settle steps than any test waits for
RECV_TIMEOUT = 120.0  # seconds; the machine is shared


class Listener:
    """A datagram socket standing in for the service manager's: it keeps
    each report with the pid of the process that sent it."""

    def __init__(self, test, abstract):
        tmp = tempfile.TemporaryDirectory(prefix="korvat-notify-")
        test.addCleanup(tmp.cleanup)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        test.addCleanup(self.sock.close)
        if abstract:
            name = "korvat-notify-%d-%d" % (os.getpid(), time.monotonic_ns())
            self.sock.bind("\0" + name)
            self.address = "@" + name
        else:
            self.address = os.path.join(tmp.name, "notify")
            self.sock.bind(self.address)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.reports = []  # (text, sender pid)

    def receive(self, timeout):
        """The next report, waiting up to timeout seconds."""
        self.sock.settimeout(timeout)
        data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(12))
        pid = None
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                pid = array.array("i", payload[:12])[0]
        self.reports.append((data.decode("utf-8"), pid))
        return self.reports[-1]

    def drain(self):
        """Every report still queued, for a daemon that has exited."""
        try:
            while True:
                self.receive(0.5)
        except (socket.timeout, BlockingIOError):
            pass
        return [text for text, _ in self.reports]


class ServiceNotifyTest(DaemonTestCase):

    def start_notified(self, notify_socket, *args):
        with mock.patch.dict(os.environ, {"NOTIFY_SOCKET": notify_socket}):
            return self.start(*args)

    def test_reports_follow_the_lifecycle(self):
        for abstract in (False, True):
            with self.subTest("abstract socket" if abstract else "path socket"):
                listener = Listener(self, abstract)
                d = self.start_notified(listener.address, "--settle", SETTLE, "--update", 1,
                                        "%08X" % GENOME, "%08X" % START_TICK)

                text, pid = listener.receive(RECV_TIMEOUT)
                self.assertEqual(text, "READY=1")
                self.assertEqual(pid, d.proc.pid, "sent by the daemon's own process")
                # Frozen now, the daemon can print nothing more: the Running
                # line must already be out.
                d.send(signal.SIGSTOP)
                try:
                    self.assertEqual(d.wait_line(r"\] Running — ", timeout=10), 15)
                finally:
                    d.send(signal.SIGCONT)

                d.wait_tick(START_TICK + 21)  # past the second status line
                self.assertEqual(d.stop(signal.SIGTERM), 0)
                check_log(self, d, GENOME, START_TICK, 0.0, SETTLE)

                reports = listener.drain()
                self.assertEqual(reports[-1], "STOPPING=1")
                status_lines = [STATUS_RE.fullmatch(line) for line in d.lines[16:-1]]
                self.assertGreaterEqual(len(status_lines), 2)
                want = ["STATUS=step %s, bits 0x%s, lock %s" % (m["step"], m["bits"], m["lock"])
                        for m in status_lines]
                self.assertEqual(reports[1:-1], want, "one summary with each status line")
                self.assertTrue(all(pid == d.proc.pid for _, pid in listener.reports))

    def test_a_file_that_cannot_be_published_shows_in_the_status(self):
        """The design's files fail without a log line; the service status
        says which one, since when and why, at once and until it works."""
        listener = Listener(self, False)

        def read_only_slots(d):
            os.makedirs(d.slots_dir)
            d.mount("--bind", d.slots_dir, d.slots_dir)
            d.mount("-o", "remount,bind,ro", d.slots_dir)

        with mock.patch.dict(os.environ, {"NOTIFY_SOCKET": listener.address}):
            d = self.start("--settle", SETTLE, "--update", 1, "%08X" % GENOME,
                           "%08X" % START_TICK, prepare=read_only_slots, sys_phi=False)
        self.assertEqual(listener.receive(RECV_TIMEOUT)[0], "READY=1")
        text, _ = listener.receive(RECV_TIMEOUT)  # the first cycle, at once
        self.assertRegex(text, r"^STATUS=step \d+, bits 0x[0-9A-F]{8}, lock [A-Z]+; "
                               r"slots: not written since start \(EROFS\); "
                               r"bits: not written since start \(ENOENT\)$")
        d.wait_tick(START_TICK + 2)
        d.in_namespace("mount", "-o", "remount,bind,rw", d.slots_dir)
        text, _ = listener.receive(RECV_TIMEOUT)  # the slots work again
        self.assertRegex(text, r"^STATUS=step \d+, bits 0x[0-9A-F]{8}, lock [A-Z]+; "
                               r"bits: not written since start \(ENOENT\)$")
        self.assertEqual(d.stop(), 0, d.stderr_text())
        self.assertFalse([l for l in d.lines if "slots" in l and "Running" not in l],
                         "the design's log lines only")

    def test_stop_during_settle_reports_stopping_and_never_ready(self):
        listener = Listener(self, abstract=False)
        d = self.start_notified(listener.address, "--settle", LONG, "--update", 1,
                                "%08X" % GENOME, "%08X" % START_TICK)
        d.wait_line(r"Settling \(%d steps" % LONG)
        d.send(signal.SIGTERM)
        text, _ = listener.receive(RECV_TIMEOUT)
        self.assertEqual(text, "STOPPING=1")
        self.assertEqual(d.stop(signal.SIGTERM), 0)
        self.assertEqual(listener.drain(), ["STOPPING=1"])

    def test_without_a_listener_nothing_changes(self):
        # The same run with no NOTIFY_SOCKET, and with ones that name no
        # listening socket: reports that cannot go anywhere leave the log
        # and the published files exactly as they are.
        runs = []
        for notify_socket in (None, "/nonexistent/korvat-notify", "@korvat-nobody-listens"):
            with self.subTest(notify_socket=notify_socket):
                with mock.patch.dict(os.environ):
                    os.environ.pop("NOTIFY_SOCKET", None)
                    if notify_socket:
                        os.environ["NOTIFY_SOCKET"] = notify_socket
                    d = self.start("--settle", SETTLE, "--update", 1, "%08X" % GENOME,
                                   "%08X" % START_TICK)
                state = d.wait_tick(START_TICK + 10)  # the first status line is out
                check_state(self, state, GENOME, 0.0)
                self.assertEqual(d.stop(signal.SIGTERM), 0)
                check_log(self, d, GENOME, START_TICK, 0.0, SETTLE)
                # Line 16 names the run's own slots directory.
                runs.append((d.lines[:15] + d.lines[16:17], state.text))
        for run in runs[1:]:
            self.assertEqual(run, runs[0])

if __name__ == "__main__":
    unittest.main()
