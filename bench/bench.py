"""Measures what the door costs and how fast it answers, beside a build whose
waits spin, and prints one table of the figures and their goals.

    python3 bench/bench.py --door build/qbr --spin build/bench-spin/qbr \\
        --peak-rss build/peak_rss --poll-floor build/poll_floor

Every door runs in a scratch copy of examples/node/ with its console on a
pseudo-terminal (fds 0 to 2) and its caller on one end of a socket pair
(fd 3, QBR_COM1=fd:3), started with posix_spawn so the figures carry no
Python fork. `make bench` builds what this needs and runs it."""

import argparse
import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
import qbrtest  # noqa: E402
import test_validation  # noqa: E402

WINDOW = 120  # seconds of each idle measurement: two minutes of the clock
# What a waiting door and a bare waiting program sleep for at most.
FLOOR_MS = 60000
MANY_DOORS = 100
SPIN_DOORS = 10
ECHO_CHARS = 1000
TYPED_CHARS = 200  # under strace, for the system calls per character
# Time between a character's echo and the next one: a caller types, so the
# door has gone back to sleep before each character comes.
TYPING_GAP = 0.002
STARTS = 20
SPARSE_SIZE = 3 << 30
LONG_LINE = 1 << 30  # a first line of 1 GiB, a hole
HUGE_LOG = 256 << 20  # QBR.LOG searched for an old code's block
REPORT_LOG = 1 << 30  # QBR.LOG that qbr --report reads, and menu E searches
SMALL_REPORT_LOG = 64 << 20  # the same calls, a sixteenth as many times
REPORT_CALLERS = 10000
PDF_LETTERS = 1000  # taken by qbr --letters --pdf

TITLE_QUESTION = b"Do you need instructions?  "
MENU = qbrtest.MENU_PROMPT
STREET = b"STREET address : \r\n"

LIVE = set()  # doors still running, ended if the bench stops early


def show(argv, note=""):
    print("  $ " + shlex.join(argv) + (("   # " + note) if note else ""), flush=True)


def high_fd(fd):
    """A copy of `fd` at 10 or above, so no dup2 onto 0 to 3 meets its own
    source (which would leave it close-on-exec)."""
    copy = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return copy


class Door:
    """One door on a console pseudo-terminal, its caller on a socket; with
    `launcher`, started through bench/peak_rss, which reports to `report`."""

    def __init__(self, binary, node, launcher=None, report=None, memory_limit=None):
        ours, theirs = socket.socketpair()
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        slave = high_fd(slave)
        link = high_fd(os.dup(theirs.fileno()))
        theirs.close()
        os.set_blocking(master, False)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "QBR_"))}
        env.update({"LANG": "C", "TERM": "xterm", "QBR_COM1": "fd:3"})
        argv = [binary] if launcher is None else [launcher, report, binary]
        actions = [(os.POSIX_SPAWN_DUP2, slave, 0), (os.POSIX_SPAWN_DUP2, slave, 1),
                   (os.POSIX_SPAWN_DUP2, slave, 2), (os.POSIX_SPAWN_DUP2, link, 3)]
        here = os.getcwd()
        old_limit = resource.getrlimit(resource.RLIMIT_AS)
        os.chdir(node.path)
        try:
            if memory_limit is not None:
                resource.setrlimit(resource.RLIMIT_AS, (memory_limit, old_limit[1]))
            self.started_ns = time.perf_counter_ns()
            self.pid = os.posix_spawn(argv[0], argv, env, file_actions=actions, setsid=True)
        finally:
            if memory_limit is not None:
                resource.setrlimit(resource.RLIMIT_AS, old_limit)
            os.chdir(here)
        os.close(slave)
        os.close(link)
        self.argv = argv
        self.sock = ours
        self.console = master
        self.link = bytearray()
        self.at = 0
        self.first_byte_ns = None
        self.code = None
        self.ended_ns = None
        self.keep_console = False
        self.console_seen = bytearray()
        LIVE.add(self)

    # --- the two screens ---------------------------------------------------
    def _take(self, readable):
        if self.console in readable:
            try:
                while True:
                    chunk = os.read(self.console, 65536)
                    if not chunk:
                        break
                    if self.keep_console:
                        self.console_seen += chunk
            except (BlockingIOError, OSError):
                pass
        if self.sock in readable:
            chunk = self.sock.recv(65536)
            if self.first_byte_ns is None:
                self.first_byte_ns = time.perf_counter_ns()
            if not chunk:
                raise SystemExit("the door closed the link; it showed %r" % bytes(self.link[-300:]))
            self.link += chunk

    def expect(self, pattern, timeout=10):
        """Waits for `pattern` on the caller's side after the last match; the
        console is read all the while, so the door never blocks on it."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.link.find(pattern, self.at)
            if found >= 0:
                self.at = found + len(pattern)
                return
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit("the door did not show %r; it showed %r"
                                 % (pattern, bytes(self.link[-300:])))
            self._take(select.select([self.sock, self.console], [], [], left)[0])

    def first_byte(self, timeout=60):
        deadline = time.monotonic() + timeout
        while self.first_byte_ns is None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit("no byte on the link within %d s" % timeout)
            self._take(select.select([self.sock, self.console], [], [], left)[0])
        return (self.first_byte_ns - self.started_ns) / 1e6

    def drain_console(self):
        self._take([self.console])

    def send(self, data):
        self.sock.sendall(data)

    # --- what the system says of it -----------------------------------------
    def cpu_ns(self):
        return schedstat_ns(self.pid)

    def status_field(self, name, pid=None):
        with open("/proc/%d/status" % (pid or self.pid)) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
        return None

    # --- the call's end -------------------------------------------------------
    def hangup(self):
        if self.sock is not None:
            self.sock.shutdown(socket.SHUT_RDWR)
            self.sock.close()
            self.sock = None

    def wait(self, timeout=10):
        deadline = time.monotonic() + timeout
        while self.code is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.ended_ns = time.perf_counter_ns()
                self.code = os.waitstatus_to_exitcode(status)
                self.drain_console()
                break
            if time.monotonic() > deadline:
                self.close()
                raise SystemExit("%s still running after %d s" % (self.argv, timeout))
            self.drain_console()
            time.sleep(0.0005)
        self.close()
        return self.code

    def close(self):
        if self.code is None:
            os.kill(self.pid, signal.SIGKILL)
            self.code = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
        self.hangup()
        if self.console is not None:
            os.close(self.console)
            self.console = None
        LIVE.discard(self)


def new_node():
    return qbrtest.Node({"DORINFO1.DEF": qbrtest.dorinfo(port="COM1"),
                         "EXITINFO.BBS": qbrtest.exitinfo(level=10)})


def at_menu(binary, node):
    door = Door(binary, node)
    door.expect(TITLE_QUESTION)
    door.send(b"N")
    door.expect(MENU)
    return door


def in_line(binary, node):
    door = at_menu(binary, node)
    door.send(b"E")
    door.expect(STREET)
    return door


def up_to_confirming(door):
    """At the menu: E, an address typed, up to "Is the above address correct?"."""
    door.send(b"E")
    door.expect(STREET)
    door.send(b"123 MAIN STREET\r")
    door.expect(b"zipcode?  ")
    door.send(b"62701\r")
    door.expect(b"correct?  ")


def show_door_command(binary, what):
    show(["env", "LANG=C", "TERM=xterm", "QBR_COM1=fd:3", binary],
         "%s; in a node copy, console pty on fds 0-2, caller socket on fd 3" % what)


class Strace:
    """strace attached to a running door until stop()."""

    def __init__(self, pid, options, quiet=False):
        fd, self.out = tempfile.mkstemp(prefix="qbr-strace-")
        os.close(fd)
        argv = ["strace", "-f"] + options + ["-o", self.out, "-p", str(pid)]
        if not quiet:
            show(argv)
        self.proc = subprocess.Popen(argv, stderr=subprocess.PIPE)
        while True:
            line = self.proc.stderr.readline()
            if not line:
                raise SystemExit("strace could not attach to %d" % pid)
            if b"attached" in line:
                break
        self.started = time.monotonic()

    def stop(self):
        self.seconds = time.monotonic() - self.started
        self.proc.send_signal(signal.SIGINT)
        self.proc.communicate(timeout=30)
        with open(self.out, errors="replace") as f:
            text = f.read()
        os.unlink(self.out)
        return text


def summary_counts(text):
    """{syscall: calls} from strace -c's table."""
    counts = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 5 or not re.match(r"^[\d.]+$", fields[0]) or fields[-1] == "total":
            continue
        counts[fields[-1]] = int(fields[3])
    return counts


WAITS = ("poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait", "nanosleep",
         "clock_nanosleep")


# --- 1: one door waiting -------------------------------------------------------
def one_door_waiting(builds):
    """CPU, context switches and waiting system calls of each door over one
    window of WINDOW seconds, strace attached for all of it."""
    doors = {}
    nodes = []
    for build, binary in builds.items():
        for where, start in (("menu", at_menu), ("line", in_line)):
            nodes.append(new_node())
            doors[(build, where)] = start(binary, nodes[-1])
    time.sleep(0.5)
    traces = {k: Strace(d.pid, ["-c"]) for k, d in doors.items()}
    before = {k: (d.cpu_ns(), d.status_field("voluntary_ctxt_switches")) for k, d in doors.items()}
    start = time.monotonic()
    time.sleep(WINDOW)
    minutes = (time.monotonic() - start) / 60
    result = {}
    for k, d in doors.items():
        cpu, switches = d.cpu_ns(), d.status_field("voluntary_ctxt_switches")
        result[k] = {"cpu": (cpu - before[k][0]) / 1e9,
                     "switches": (switches - before[k][1]) / minutes}
    for k, tr in traces.items():
        counts = summary_counts(tr.stop())
        waits = sum(counts.get(w, 0) for w in WAITS)
        result[k]["waits"] = waits / minutes
        # At most one a minute, and one more where the window's edges split a minute.
        result[k]["waits_ok"] = waits <= int(minutes) + 1
        result[k]["calls"] = sum(counts.values()) / minutes
    for d in doors.values():
        d.hangup()
        d.wait()
    for node in nodes:
        node.cleanup()
    return result


# --- 2: many doors waiting ------------------------------------------------------
def many_doors_waiting(binary, count, window=WINDOW):
    nodes = [new_node() for _ in range(count)]
    doors = [Door(binary, node) for node in nodes]
    for d in doors:
        d.expect(TITLE_QUESTION)
        d.send(b"N")
    for d in doors:
        d.expect(MENU)
    time.sleep(0.5)
    before = sum(d.cpu_ns() for d in doors)
    start = time.monotonic()
    time.sleep(window)
    used = (sum(d.cpu_ns() for d in doors) - before) / 1e9
    seconds = time.monotonic() - start
    for d in doors:
        d.hangup()
    for d in doors:
        d.wait()
    for node in nodes:
        node.cleanup()
    return 100.0 * used / seconds


def many_floors_waiting(floor, count):
    """The same share for `count` programs that only poll, FLOOR_MS at a time."""
    pids = []
    argv = [floor, str(FLOOR_MS)]
    show(argv, "%d of them, stdio on /dev/null" % count)
    with open(os.devnull, "r+b") as null:
        fd = high_fd(os.dup(null.fileno()))
        actions = [(os.POSIX_SPAWN_DUP2, fd, n) for n in (0, 1, 2)]
        for _ in range(count):
            pids.append(os.posix_spawn(floor, argv, os.environ, file_actions=actions))
        os.close(fd)
    try:
        time.sleep(1.5)
        before = sum(schedstat_ns(p) for p in pids)
        start = time.monotonic()
        time.sleep(WINDOW)
        used = (sum(schedstat_ns(p) for p in pids) - before) / 1e9
        seconds = time.monotonic() - start
    finally:
        for p in pids:
            os.kill(p, signal.SIGKILL)
            os.waitpid(p, 0)
    return 100.0 * used / seconds


def schedstat_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


# --- 3 and 7: characters typed into a line --------------------------------------
def type_characters(door, count):
    """Round trips in ms of `count` characters typed one at a time."""
    times = []
    for i in range(count):
        c = bytes([ord("a") + i % 26])
        start = time.perf_counter_ns()
        door.sock.send(c)
        got = b""
        while c not in got:
            got += door.sock.recv(64)
        times.append((time.perf_counter_ns() - start) / 1e6)
        if i % 100 == 99:
            door.drain_console()
        time.sleep(TYPING_GAP)
    return times


def percentile(sorted_values, p):
    """Nearest rank."""
    rank = max(1, int(-(-p * len(sorted_values) // 100)))
    return sorted_values[rank - 1]


def echo_round_trips(binary):
    node = new_node()
    door = in_line(binary, node)
    times = sorted(type_characters(door, ECHO_CHARS))
    door.hangup()
    door.wait()
    node.cleanup()
    return statistics.median(times), percentile(times, 99), times[-1]


def syscalls_per_character(binary):
    node = new_node()
    door = in_line(binary, node)
    trace = Strace(door.pid, ["-c"])
    type_characters(door, TYPED_CHARS)
    counts = summary_counts(trace.stop())
    door.hangup()
    door.wait()
    node.cleanup()
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:4]
    return sum(counts.values()) / TYPED_CHARS, [(n, c / TYPED_CHARS) for n, c in top]


# --- 4 and 8: exec to the title ------------------------------------------------
def exec_to_title(binary, node, starts, memory_limit=None):
    times = []
    for _ in range(starts):
        door = Door(binary, node, memory_limit=memory_limit)
        try:
            times.append(door.first_byte())
            door.expect(TITLE_QUESTION, timeout=60)
        except SystemExit as e:
            door.close()
            return None, "the door showed no title (exit %s): %s" % (door.code, e)
        door.hangup()
        door.wait(60)
    return statistics.median(times), times


def exec_to_end(binary, node, starts):
    """(median ms from exec to the door's end, its exit code, what it told the
    console last): a door that refuses a file."""
    times = []
    code, said = None, b""
    for _ in range(starts):
        door = Door(binary, node)
        door.keep_console = True
        code = door.wait(60)
        times.append((door.ended_ns - door.started_ns) / 1e6)
        said = bytes(door.console_seen[-200:])
    return statistics.median(times), code, said


# --- 5 and 8: peak memory of a whole call ----------------------------------------
def whole_call_peak(binary, node, launcher, memory_limit=None):
    """(ru_maxrss KiB from the launcher, the door's VmHWM KiB just before Q,
    the launcher's own peak KiB, exit code)."""
    fd, report = tempfile.mkstemp(prefix="qbr-peak-")
    os.close(fd)
    door = Door(binary, node, launcher=launcher, report=report, memory_limit=memory_limit)
    try:
        door.expect(TITLE_QUESTION, timeout=60)
    except SystemExit:
        door.wait(60)
        fields = read_report(report)
        os.unlink(report)
        return fields.get("maxrss_kib"), None, fields.get("launcher_rss_kib"), fields.get("status")
    door.send(b"N")
    door.expect(MENU)
    door.send(b"H")
    door.expect(MENU)
    up_to_confirming(door)
    door.send(b"Y\r")
    door.expect(MENU)
    door_pid = read_report(report)["pid"]
    hwm = door.status_field("VmHWM", door_pid)
    door.send(b"Q")
    door.wait()
    fields = read_report(report)
    os.unlink(report)
    return fields["maxrss_kib"], hwm, fields["launcher_rss_kib"], fields["status"]


# --- 9: an old code whose block ends a huge QBR.LOG --------------------------------
def old_code_in_huge_log(binary, launcher):
    """(seconds from the code's Enter to the raise, ru_maxrss KiB, exit code):
    John Smith types the example node's old-derivation code, whose address
    block stands at the end of HUGE_LOG bytes of other callers' blocks."""
    node = new_node()
    node.write("QBR.KEY", os.urandom(32))
    label = " " * 15 + "User Given Following Code : "

    def block(name, code):
        return qbrtest.crlf([" " * 15 + "Entered Following Address:", " " * 17 + name,
                             " " * 17 + "1 Elm", " " * 17 + "Springfield, Il 1", label + code])

    old = qbrtest.legacy_code("John Smith", 3).decode("latin-1")
    others = (qbrtest.crlf(["*" * 58, "11-02-26 18:12 Mary Jones on."])
              + block("Mary Jones", "XJREHADJGT4")) * 4096
    with open(node.file("QBR.LOG"), "wb") as f:
        for _ in range(HUGE_LOG // len(others)):
            f.write(others)
        f.write(block("John Smith", old + "4"))
    door, report = launched_at_menu(binary, node, launcher)
    door.send(b"R")
    door.expect(b"security code : ")
    door.send(old.encode("latin-1") + b"x")
    door.expect(b"x")
    started = time.perf_counter()
    door.send(b"\r")
    door.expect(b"Thank you.  Raising your access now...", timeout=120)
    took = time.perf_counter() - started
    door.expect(MENU)
    return quit_launched(door, report, node, took)


def launched_at_menu(binary, node, launcher):
    """A door started through the launcher and at the menu, and the file
    the launcher reports to."""
    fd, report = tempfile.mkstemp(prefix="qbr-peak-")
    os.close(fd)
    door = Door(binary, node, launcher=launcher, report=report)
    door.expect(TITLE_QUESTION)
    door.send(b"N")
    door.expect(MENU)
    return door, report


def quit_launched(door, report, node, took):
    """Q at the menu; (took, the door's ru_maxrss KiB, its exit code)."""
    door.send(b"Q")
    door.wait(60)
    fields = read_report(report)
    os.unlink(report)
    node.cleanup()
    return took, fields["maxrss_kib"], fields["status"]


# --- 10 and 11: qbr --report and menu E on a 1 GiB QBR.LOG ---------------------------
def callers_calls():
    """The calls of REPORT_CALLERS callers, as two nodes log them: each comes
    on, and a quarter enter an address, a quarter are locked out after three
    wrong codes, a quarter are raised."""
    label = " " * 15 + "User Given Following Code : "
    lines = []
    for i in range(REPORT_CALLERS):
        name = "Caller %05d" % i
        stamp = "%02d-%02d-26 %02d:%02d" % (1 + i % 12, 1 + i % 28, i % 24, i % 60)
        lines += ["*" * 58, "%s %s on." % (stamp, name)]
        if i % 4 == 0:
            lines += [" " * 15 + "Entered Following Address:", " " * 17 + name,
                      " " * 17 + "%d Elm St" % i, " " * 17 + "Town %d, Il %05d" % (i % 100, i),
                      label + "KLQBPWTPMD%d" % (i % 10)]
        elif i % 4 == 1:
            lines += ["%s Entered invalid code!" % stamp] * 3
            lines.append("%s Code entry locked for %s after 3 invalid codes." % (stamp, name))
        elif i % 4 == 2:
            lines += ["%s User entered correct code." % stamp,
                      "%s User's Security Level Raised From 10 To 20 for %s" % (stamp, name)]
    return qbrtest.crlf(lines)


def write_callers_log(path, size):
    """The calls over and over up to `size` bytes; the blocks in it."""
    calls = callers_calls()
    times = max(1, size // len(calls))
    with open(path, "wb") as f:
        for _ in range(times):
            f.write(calls)
    return times * calls.count(b"Entered Following Address:")


def report_of_log(binary, launcher, size):
    """(seconds, rows, ru_maxrss KiB, exit code) of qbr --report on a log of
    `size` bytes, its output counted and dropped."""
    node = qbrtest.Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None})
    blocks = write_callers_log(node.file("QBR.LOG"), size)
    fd, report = tempfile.mkstemp(prefix="qbr-peak-")
    os.close(fd)
    argv = [launcher, report, binary, "--report", node.path]
    show(argv, "%d MiB, %d blocks; rows counted" % (size >> 20, blocks))
    started = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE)
    lines = 0
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        lines += chunk.count(b"\n")
    proc.wait()
    took = time.perf_counter() - started
    fields = read_report(report)
    os.unlink(report)
    node.cleanup()
    # The heading and one line a row (no address here is another name's).
    return took, lines - 1, fields["maxrss_kib"], fields["status"]


def address_after_huge_log(binary, launcher):
    """(seconds from the address's Y to the menu, ru_maxrss KiB, exit code):
    menu E reads the whole of a REPORT_LOG QBR.LOG for the address."""
    node = new_node()
    node.write("QBR.KEY", os.urandom(32))
    write_callers_log(node.file("QBR.LOG"), REPORT_LOG)
    door, report = launched_at_menu(binary, node, launcher)
    up_to_confirming(door)
    started = time.perf_counter()
    door.send(b"Y\r")
    door.expect(MENU, timeout=120)
    return quit_launched(door, report, node, time.perf_counter() - started)


def read_report(path):
    fields = {}
    with open(path) as f:
        for line in f:
            name, value = line.split()
            fields[name] = int(value)
    return fields


def letters_to_pdf(binary, launcher, drawing):
    """qbr --letters --pdf taking PDF_LETTERS letters into a file: (seconds,
    ru_maxrss KiB, pages, exit code), and the drawing program's own
    ru_maxrss KiB drawing them alone."""
    node = qbrtest.Node({"DORINFO1.DEF": None, "EXITINFO.BBS": None})
    letters = b"".join(test_validation.letter("Caller %d" % i, "%d M\x81hlenweg" % i,
                                              "M\x81nchen 8%04d" % i, "ABCDEFGHJK%d" % (i % 10))
                       for i in range(PDF_LETTERS))
    node.write("QBRLTRS.TXT", letters)
    fd, report = tempfile.mkstemp(prefix="qbr-peak-")
    os.close(fd)
    out_fd, pdf = tempfile.mkstemp(prefix="qbr-letters-", suffix=".pdf")
    argv = [launcher, report, binary, "--letters", "--pdf", "--paper", "a4", node.path]
    show(argv, "%d letters, %d KiB; ru_maxrss of qbr and the program it runs" %
         (PDF_LETTERS, len(letters) >> 10))
    started = time.perf_counter()
    code = subprocess.run(argv, stdout=out_fd).returncode
    took = time.perf_counter() - started
    os.close(out_fd)
    fields = read_report(report)
    with open(pdf, "rb") as f:
        pages = len(re.findall(rb"/Type\s*/Page\b(?!s)", f.read()))
    # The drawing program alone, on the same letters.
    with open(node.file("QBRLTRS.TXT"), "wb") as f:
        f.write(letters)
    with open(node.file("QBRLTRS.TXT"), "rb") as letters_in, open(os.devnull, "wb") as null:
        subprocess.run([launcher, report, drawing, "--paper", "a4"], stdin=letters_in,
                       stdout=null)
    alone = read_report(report)
    os.unlink(report)
    os.unlink(pdf)
    node.cleanup()
    status = fields["status"] if code == 0 else code
    return took, fields["maxrss_kib"], pages, status, alone["maxrss_kib"]


# --- 6: writes for one help screen ------------------------------------------------
def help_screen_writes(binary):
    node = new_node()
    door = at_menu(binary, node)
    trace = Strace(door.pid, ["-e", "trace=write,sendto,send"])
    door.send(b"H")
    door.expect(MENU)
    time.sleep(0.3)  # what the door writes after the prompt, if anything
    text = trace.stop()
    door.hangup()
    door.wait()
    node.cleanup()
    # The door writes the console through a descriptor of its own (a
    # non-blocking one on the same terminal), so every other than the link's
    # is the console's.
    calls = {}
    for m in re.finditer(r"\b(?:write|sendto|send)\((\d+),.*\)\s+=\s+(-?\d+)", text):
        fd, n = int(m.group(1)), int(m.group(2))
        side = "link" if fd == 3 else "console"
        count, done = calls.get(side, (0, 0))
        calls[side] = (count + 1, done + max(n, 0))
    return calls


# --- the table ----------------------------------------------------------------------
def mem_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def clock_source():
    try:
        with open("/sys/devices/system/clocksource/clocksource0/current_clocksource") as f:
            return f.read().strip()
    except OSError:
        return "unknown"


def verdict(ok):
    if ok is None:
        return "-"
    return "yes" if ok else "NO"


def print_table(rows):
    head = ("", "Figure", "qbr", "spinning build", "Goal", "Met")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = "  ".join("-" * w for w in widths)
    print(line)
    print("  ".join(str(h).ljust(w) for h, w in zip(head, widths)))
    print(line)
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    print(line)


def answer_and_memory(number, what, result):
    """The rows of a call that read a huge log: (seconds, ru_maxrss KiB, exit
    code) as its answer and its peak memory against the whole call's goal."""
    seconds, kib, status = result
    return [(number, what, "%.3f s" % seconds, "n/a", "-", "-"),
            (number, "  peak RSS of that call", mib(kib), "n/a", "< 4 MiB",
             verdict(kib < 4096 and status == 0))]


def mib(kib):
    return "%.2f MiB" % (kib / 1024) if kib is not None else "n/a"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--door", required=True)
    parser.add_argument("--spin", required=True, help="the door built with -DQBR_SPIN_WAITS")
    parser.add_argument("--peak-rss", required=True, help="bench/peak_rss.cc, built")
    parser.add_argument("--poll-floor", required=True, help="bench/poll_floor.cc, built")
    parser.add_argument("--pdf", required=True, help="qbr-letters-pdf, built beside the door")
    args = parser.parse_args()
    door, spin, launcher, floor, drawing = (os.path.abspath(p) for p in
                                            (args.door, args.spin, args.peak_rss,
                                             args.poll_floor, args.pdf))
    for p in (door, spin, launcher, floor, drawing):
        if not os.access(p, os.X_OK):
            raise SystemExit("not built: %s" % p)
    if shutil.which("strace") is None:
        raise SystemExit("strace is missing: apt-get install -y strace")
    builds = {"qbr": door, "spin": spin}
    spin_doors = max(1, min(SPIN_DOORS, (os.cpu_count() or 2) - 2))
    rows = []

    print("Host: %d CPUs, Linux %s, clock source %s" % (os.cpu_count(), os.uname().release,
                                                      clock_source()))
    print("Doors are started as (posix_spawn, no shell):")
    show_door_command(door, "the door")
    show_door_command(spin, "the spinning build")

    print("\n1. One door waiting %d s at the menu and %d s in a typed line, both builds at once;"
          " CPU from /proc/PID/schedstat, wake-ups with:" % (WINDOW, WINDOW), flush=True)
    waiting = one_door_waiting(builds)
    for where, label in (("menu", "at the menu"), ("line", "in a typed line (street)")):
        q, s = waiting[("qbr", where)], waiting[("spin", where)]
        rows.append(("1", "CPU seconds, %d s waiting %s" % (WINDOW, label),
                     "%.6f s" % q["cpu"], "%.3f s" % s["cpu"], "-", "-"))
        rows.append(("1", "wake-ups/min %s: waits (ctx switches)" % label,
                     "%.2f (%.2f)" % (q["waits"], q["switches"]),
                     "%.0f (%.0f)" % (s["waits"], s["switches"]), "<= 1/min",
                     verdict(q["waits_ok"])))

    print("\n2. %d doors waiting %d s at the menu; %d of the spinning build; then %d programs"
          " that only poll, %d ms at a time (bench/poll_floor.cc)" %
          (MANY_DOORS, WINDOW, spin_doors, MANY_DOORS, FLOOR_MS), flush=True)
    many = many_doors_waiting(door, MANY_DOORS)
    # The spinning build for a shorter while: it burns a core each.
    many_spin = many_doors_waiting(spin, spin_doors, 10)
    many_floor = many_floors_waiting(floor, MANY_DOORS)
    rows.append(("2", "%d doors %d s at the menu, %% of one core" % (MANY_DOORS, WINDOW),
                 "%.5f %%" % many, "%.1f %% (%d doors, 10 s)" % (many_spin, spin_doors),
                 "<= 1.2 x bare", verdict(many <= 1.2 * many_floor)))
    rows.append(("2", "  %d bare programs in poll(%d) for as long" % (MANY_DOORS, FLOOR_MS),
                 "%.5f %%" % many_floor, "-", "-", "-"))

    print("\n3. Echo round trip of %d characters typed into the street line" % ECHO_CHARS,
          flush=True)
    echo = echo_round_trips(door)
    echo_spin = echo_round_trips(spin)
    rows.append(("3", "echo round trip median / p99 (max)",
                 "%.3f / %.3f (%.3f) ms" % echo, "%.3f / %.3f (%.3f) ms" % echo_spin,
                 "p99 < 1 ms", verdict(echo[1] < 1.0)))

    print("\n4. Exec to the first title byte on the link, %d starts" % STARTS, flush=True)
    node = new_node()
    title, _ = exec_to_title(door, node, STARTS)
    title_spin, _ = exec_to_title(spin, node, STARTS)
    node.cleanup()
    rows.append(("4", "exec to first title byte, median of %d" % STARTS,
                 "%.3f ms" % title, "%.3f ms" % title_spin, "< 5 ms", verdict(title < 5.0)))

    print("\n5. Peak resident memory of a whole call (title, N, H, E with an address, Y, Q):",
          flush=True)
    node = new_node()
    show([launcher, "REPORT", door], "ru_maxrss from wait4")
    peak = whole_call_peak(door, node, launcher)
    peak_spin = whole_call_peak(spin, node, launcher)
    node.cleanup()
    rows.append(("5", "peak RSS of a whole call (ru_maxrss)", mib(peak[0]), mib(peak_spin[0]),
                 "< 4 MiB", verdict(peak[0] < 4096)))

    print("\n6. Writes for one help screen (H at the menu):", flush=True)
    writes = help_screen_writes(door)
    writes_spin = help_screen_writes(spin)
    for side, label in (("link", "to the link (fd 3)"), ("console", "to the console")):
        n, done = writes.get(side, (0, 0))
        ns, dones = writes_spin.get(side, (0, 0))
        rows.append(("6", "writes %s, one help screen" % label, "%d (%d bytes)" % (n, done),
                     "%d (%d bytes)" % (ns, dones), "<= 30", verdict(n <= 30)))

    print("\n7. System calls per character, %d characters typed into the street line:"
          % TYPED_CHARS, flush=True)
    per_char = syscalls_per_character(door)
    per_char_spin = syscalls_per_character(spin)
    rows.append(("7", "system calls per typed character", "%.1f" % per_char[0],
                 "%.1f" % per_char_spin[0], "<= 4", verdict(per_char[0] <= 4.05)))

    print("\n8. A sparse %d GiB QBR.CFG (a valid one, then truncate -s), the door only:"
          % (SPARSE_SIZE >> 30), flush=True)
    # The door gets at most this much address space here, so a door that
    # takes the whole file into memory fails instead of exhausting the host.
    limit = min(16 << 30, int(mem_available() * 0.6))
    print("  (the door's address space is limited to %.1f GiB for this row)" % (limit / (1 << 30)))
    node = new_node()
    node.write("QBR.CFG", qbrtest.config())
    os.truncate(node.file("QBR.CFG"), SPARSE_SIZE)
    show(["truncate", "-s", "%dG" % (SPARSE_SIZE >> 30), node.file("QBR.CFG")])
    # A few starts first: 20 of a door that reads the whole file take long.
    sparse = exec_to_title(door, node, 3, limit)
    if sparse[0] is not None and sparse[0] < 500:
        sparse = exec_to_title(door, node, STARTS, limit)
    sparse_starts = len(sparse[1]) if sparse[0] is not None else 0
    sparse_peak = whole_call_peak(door, node, launcher, limit)
    node.cleanup()
    if sparse[0] is None:
        rows.append(("8", "exec to first title byte, sparse QBR.CFG", sparse[1], "n/a", "< 5 ms",
                     "NO"))
    else:
        rows.append(("8", "exec to first title byte, sparse QBR.CFG, median of %d"
                     % sparse_starts, "%.3f ms" % sparse[0], "n/a", "< 5 ms",
                     verdict(sparse[0] < 5.0)))
    rows.append(("8", "peak RSS of a whole call, sparse QBR.CFG", mib(sparse_peak[0]), "n/a",
                 "< 4 MiB", verdict(sparse_peak[0] is not None and sparse_peak[0] < 4096)))

    print("\n8. A first line of %d GiB (a hole) in QBR.CFG and in the drop file, the door only:"
          % (LONG_LINE >> 30), flush=True)
    for name, start, text in (("QBR.CFG", b"10", qbrtest.config()),
                              ("DORINFO1.DEF", b"QUIBREL", qbrtest.dorinfo(port="COM1"))):
        node = new_node()
        with open(node.file(name), "wb") as f:
            f.write(start)
            f.seek(LONG_LINE)
            f.write(b"\r\n" + text.split(b"\r\n", 1)[1])
        print("  %s: its first line's start, a hole to %d GiB, then its other lines"
              % (name, LONG_LINE >> 30))
        took, code, said = exec_to_end(door, node, STARTS)
        node.cleanup()
        refused = code == 100 and name.encode() + b" has a line of more than" in said
        rows.append(("8", "exec to the door's answer, 1 GiB first line in %s" % name,
                     "%.3f ms (exit %s)" % (took, code), "n/a", "< 50 ms",
                     verdict(took < 50 and refused)))

    print("\n9. Menu R with an old code whose block ends a %d MiB QBR.LOG, the door only:"
          % (HUGE_LOG >> 20), flush=True)
    rows += answer_and_memory("9", "old code found after %d MiB of QBR.LOG: answer"
                              % (HUGE_LOG >> 20), old_code_in_huge_log(door, launcher))

    print("\n10. qbr --report on a QBR.LOG of %d callers' calls, %d MiB and %d MiB of them, the door"
          " only:" % (REPORT_CALLERS, SMALL_REPORT_LOG >> 20, REPORT_LOG >> 20), flush=True)
    small = report_of_log(door, launcher, SMALL_REPORT_LOG)
    big = report_of_log(door, launcher, REPORT_LOG)
    rows.append(("10", "qbr --report, %d MiB QBR.LOG: time (rows)" % (REPORT_LOG >> 20),
                 "%.2f s (%d)" % (big[0], big[1]), "n/a", "-", "-"))
    rows.append(("10", "  peak RSS of that report", mib(big[2]), "n/a", "< 8 MiB",
                 verdict(big[2] < 8192 and big[3] == 0)))
    rows.append(("10", "  peak RSS, the same calls in %d MiB" % (SMALL_REPORT_LOG >> 20),
                 mib(small[2]), "n/a", "as above", verdict(big[2] <= small[2] + 1024)))

    print("\n11. Menu E with a %d MiB QBR.LOG, which it reads for the same address, the door only:"
          % (REPORT_LOG >> 20), flush=True)
    rows += answer_and_memory("11", "address confirmed after %d MiB of QBR.LOG: answer"
                              % (REPORT_LOG >> 20), address_after_huge_log(door, launcher))

    print("\n12. qbr --letters --pdf taking %d letters into a file, the door only:" % PDF_LETTERS,
          flush=True)
    took, kib, pages, status, alone = letters_to_pdf(door, launcher, drawing)
    rows.append(("12", "qbr --letters --pdf, %d letters: time (pages)" % PDF_LETTERS,
                 "%.2f s (%d)" % (took, pages), "n/a", "-",
                 verdict(None if status == 0 and pages == PDF_LETTERS else False)))
    rows.append(("12", "  peak RSS, qbr or qbr-letters-pdf, the larger", mib(kib), "n/a", "-",
                 "-"))
    rows.append(("12", "  peak RSS of qbr-letters-pdf drawing them alone", mib(alone), "n/a",
                 "-", "-"))

    print()
    print_table(rows)
    print("""
How each figure was measured
 1  CPU: first field of /proc/PID/schedstat (ns on CPU) over %(w)d s, door idle at the menu
    prompt or at the street prompt. Wake-ups: waiting system calls (poll and kin) per
    minute counted by `strace -f -c -p PID` over the same %(w)d s; in brackets voluntary
    context switches per minute from /proc/PID/status. The spinning build never sleeps
    and strace slows it, so its count is a lower bound. Met: at most one wake-up a minute
    of the window, plus the one its edges may split.
 2  Sum of the doors' schedstat deltas over %(w)d s, divided by the window, against as
    many programs that do nothing but poll(NULL, 0, %(floor)d) for as long: what this host
    charges a program that waits so. Met: the doors within 1.2 times the bare programs.
 3  One byte sent on the caller's socket, time until its echo is read, %(gap).0f ms before
    the next; nearest-rank 99th percentile.
 4  perf_counter just before posix_spawn to the first byte read on the caller's socket.
 5  bench/peak_rss forks and execs the door and prints wait4's ru_maxrss.
    qbr: VmHWM just before Q %(hwm)s; the launcher's own peak %(own)s.
 6  `strace -f -e trace=write,sendto,send -p PID` while H is answered, calls by descriptor.
 7  `strace -f -c -p PID` over %(typed)d characters typed as in 3, calls divided by %(typed)d.
    qbr, per character: %(top)s
    spinning build:     %(top_spin)s
 8  As 4 and 5, with QBR.CFG a valid file truncated up to %(size)d GiB (a hole).%(sparse_note)s
    With a first line of 1 GiB: perf_counter before posix_spawn to waitpid's end, median
    of %(starts)d; met when that is under 50 ms and the door refused the file (exit 100,
    the report naming it), a line no real file has.
 9  perf_counter from the Enter after the code to "Thank you." on the link; ru_maxrss as 5.
    The log is read as a stream, so its size must not show in the memory.
10  `peak_rss REPORT qbr --report DIR`, its output read and counted: perf_counter from the
    start to its end; ru_maxrss as 5. The log holds the same %(callers)d callers' calls
    again and again: the memory grows with the names and addresses, not with the length,
    so the 1 GiB log must need no more (within 1 MiB) than the 64 MiB one.
11  perf_counter from the Y that confirms the address to the menu on the link: the door
    reads the whole log for another name's block of that address; ru_maxrss as 5.
12  `peak_rss REPORT qbr --letters --pdf --paper a4 DIR > FILE`, QBRLTRS.TXT holding %(pdf)d
    letters with CP437 in them: perf_counter from the start to its end, the pages counted in
    the PDF; ru_maxrss from wait4 is the larger of qbr's and the drawing program's, which qbr
    waits for. Then `peak_rss REPORT qbr-letters-pdf --paper a4 < QBRLTRS.TXT` alone.
""" % {"w": WINDOW, "floor": FLOOR_MS, "starts": STARTS, "gap": TYPING_GAP * 1000, "hwm": mib(peak[1]), "own": mib(peak[2]),
       "typed": TYPED_CHARS,
       "top": ", ".join("%s %.1f" % t for t in per_char[1]),
       "top_spin": ", ".join("%s %.1f" % t for t in per_char_spin[1]),
       "size": SPARSE_SIZE >> 30, "callers": REPORT_CALLERS, "pdf": PDF_LETTERS,
       "sparse_note": "" if sparse[0] is not None and sparse_peak[3] == 0 else
       "\n    The door's exit code there: %s." % sparse_peak[3]})
    missed = [r for r in rows if r[5] == "NO"]
    print("Goals met: %d of %d." % (sum(1 for r in rows if r[5] == "yes"),
                                    sum(1 for r in rows if r[5] != "-")))
    for r in missed:
        print("  missed: %s %s" % (r[0], r[1]))


if __name__ == "__main__":
    try:
        main()
    finally:
        for d in list(LIVE):
            d.close()
