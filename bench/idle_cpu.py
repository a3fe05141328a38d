"""Prints what the door costs while it waits, and how fast it answers.

    python3 bench/idle_cpu.py build/qbr

A caller on a socket (QBR_COM1=fd:3), the local console on a pseudo-terminal.
Figures: the CPU seconds the door used while waiting 10 s at the menu and 10 s
in a typed line, with its wake-ups in that time; then the round trip of a
caller's character to its echo, over 200 characters typed in a line."""

import os
import pty
import select
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
import qbrtest  # noqa: E402

IDLE_SECONDS = 10
ECHO_CHARS = 200
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


class Call:
    """The door with the caller on one end of a socket pair."""

    def __init__(self, binary, node):
        self.sock, theirs = socket.socketpair()
        master, slave = pty.openpty()
        self.console = master
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "QBR_"))}
        env.update({"LANG": "C", "TERM": "xterm", "QBR_COM1": "fd:3"})

        def child_setup():
            os.setsid()
            os.dup2(theirs.fileno(), 3)

        self.proc = subprocess.Popen([binary], cwd=node.path, env=env, stdin=slave,
                                     stdout=slave, stderr=slave, preexec_fn=child_setup,
                                     pass_fds=(3,))
        theirs.close()
        os.close(slave)
        # The local screen must be read, or the door would block writing it.
        threading.Thread(target=self._drain_console, daemon=True).start()
        self.received = b""

    def _drain_console(self):
        try:
            while os.read(self.console, 65536):
                pass
        except OSError:
            pass

    def expect(self, pattern, timeout=10):
        deadline = time.monotonic() + timeout
        while pattern not in self.received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit("door did not show %r; got %r" % (pattern, self.received[-200:]))
            if select.select([self.sock], [], [], left)[0]:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise SystemExit("link closed while waiting for %r" % pattern)
                self.received += chunk
        self.received = self.received[self.received.index(pattern) + len(pattern):]

    def send(self, data):
        self.sock.sendall(data)

    def cpu(self):
        """(CPU seconds from utime+stime, CPU seconds from the scheduler's
        nanosecond count, voluntary context switches)."""
        pid = self.proc.pid
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        with open("/proc/%d/schedstat" % pid) as f:
            ns = int(f.read().split()[0])
        switches = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    switches = int(line.split()[1])
        return ticks / CLOCK_TICK, ns / 1e9, switches

    def end(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        try:
            return self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            os.close(self.console)


def idle(call, what):
    before = call.cpu()
    time.sleep(IDLE_SECONDS)
    after = call.cpu()
    print("%-22s %.3f s CPU by utime+stime, %.6f s by schedstat, %d wake-ups in %d s"
          % (what, after[0] - before[0], after[1] - before[1], after[2] - before[2],
             IDLE_SECONDS))


def echo_round_trips(call):
    times = []
    for i in range(ECHO_CHARS):
        c = bytes([ord("a") + i % 26])
        start = time.perf_counter_ns()
        call.send(c)
        call.expect(c)
        times.append((time.perf_counter_ns() - start) / 1e6)
        time.sleep(0.005)  # typed, not pasted: no echo nests in another
    times.sort()
    p99 = times[min(len(times) - 1, int(round(0.99 * len(times))) - 1)]
    print("%-22s median %.3f ms, 99th percentile %.3f ms, max %.3f ms over %d characters"
          % ("echo round trip", statistics.median(times), p99, times[-1], len(times)))


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: idle_cpu.py PATH-TO-QBR")
    binary = os.path.abspath(sys.argv[1])
    with qbrtest.Node({"DORINFO1.DEF": qbrtest.dorinfo(port="COM1")}) as node:
        call = Call(binary, node)
        call.expect(b"Do you need instructions?  ")
        call.send(b"N")
        call.expect(b"<Q>uit?  ")
        idle(call, "waiting at the menu")
        call.send(b"E")
        call.expect(b"STREET address : \r\n")
        idle(call, "waiting in a line")
        echo_round_trips(call)
        code = call.end()
        print("%-22s exit code %s after the hang-up" % ("end", code))


if __name__ == "__main__":
    main()
