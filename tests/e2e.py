#!/usr/bin/env python3
"""Runs the built programs with a fake adb that records each command line, and compares their
standard output byte for byte with the expected transcript.

  e2e.py table   --platform linux|wine|wine32 DEBLOOM REBLOOM   the shared table of input cases
  e2e.py streams DEBLOOM REBLOOM                       closed, full and broken streams, and a
                                                       hung adb (Linux)
  e2e.py waits   DEBLOOM REBLOOM                       debloom's waits in real time (Linux)
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import expected as x

FAKE_ADB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake-adb")

YES = (1, 1, 1)
NO = (0, 0, 0)


class Talk:
    """Input typed in answer to prompts: (what the output must end with while waiting, reply)."""

    def __init__(self, *steps):
        self.steps = steps


# One table for the native and the Windows build: (program, case, input, decisions).
D_PROMPTS = Talk((x.T[8], b"\n"), (x.T[15], b"1\n"), (x.T[20] + x.LE, b"0\n"),
                 (x.T[23] + x.LE, b"1\n"))
R_PROMPTS = Talk((x.RT[2] + x.LE, b"0\n"), (x.RT[2] + x.LE, b"1\n"), (x.RT[2], b"1\n"))
CASES = [
    ("debloom", "all yes", b"\n1\n1\n1\n", YES),
    ("debloom", "all no", b"\n0\n0\n0\n", NO),
    ("debloom", "only updates: its notice runs into the next question", b"\n0\n1\n0\n", (0, 1, 0)),
    ("debloom", "yes as 01, +1, after blanks and empty lines", b"\n01\n+1\n \t\n\n  1\n", YES),
    ("debloom", "2 and -1 are no, the next question still reads", b"\n2\n-1\n1\n", (0, 0, 1)),
    ("debloom", "three answers on one line", b"\n1 0 1\n", (1, 0, 1)),
    ("debloom", "1x: yes, then x fails the rest", b"\n1x\n1\n1\n", (1, 0, 0)),
    ("debloom", "a letter fails every answer", b"\ny\n1\n1\n", NO),
    ("debloom", "sign then space", b"\n+ 1\n1\n1\n", NO),
    ("debloom", "0x1 is 0 and fails the rest", b"\n0x1\n1\n1\n", NO),
    ("debloom", "eleven nines", b"\n99999999999\n1\n1\n", NO),
    ("debloom", "2^32+1 does not wrap to 1", b"\n4294967297\n1\n1\n", NO),
    ("debloom", "-(2^32-1) does not wrap to 1", b"\n-4294967295\n1\n1\n", NO),
    ("debloom", "full-width 1 is no digit", "\n１\n1\n1\n".encode("gbk"), NO),
    ("debloom", "input ends after one yes", b"\n1\n", YES),
    ("debloom", "input ends right after the digit", b"\n0\n1", (0, 1, 1)),
    ("debloom", "empty input changes nothing", b"", NO),
    ("debloom", "input ends after the pause", b"\n", NO),
    ("debloom", "pause takes the 1 of 1 Enter", b"1\n1\n0\n0\n", (1, 0, 0)),
    ("debloom", "pause takes one 1 of 11 Enter", b"11\n0\n0\n", (1, 0, 0)),
    ("debloom", "CR LF line ends", b"\r\n1\r\n0\r\n1\r\n", (1, 0, 1)),
    ("debloom", "prompts show before each wait", D_PROMPTS, (1, 0, 1)),
    ("debloom", "Enter after 1 at the pause: the question waits",
     Talk((x.T[8], b"1\n"), (x.T[15], b"0\n"), (x.T[20] + x.LE, b"1\n"),
          (x.T[23] + x.LE, b"0\n")), (0, 1, 0)),
    ("rebloom", "all yes", b"1\n1\n1\n", YES),
    ("rebloom", "all no", b"0\n0\n0\n", NO),
    ("rebloom", "only updates", b"0\n1\n0\n", (0, 1, 0)),
    ("rebloom", "a piped 1 answers every question", b"1\n", YES),
    ("rebloom", "a letter fails every answer", b"y\n1\n1\n", NO),
    ("rebloom", "three answers on one line", b"0 1 1", (0, 1, 1)),
    ("rebloom", "empty input changes nothing", b"", NO),
    ("rebloom", "prompts show before each wait", R_PROMPTS, (0, 1, 1)),
]


class Platform:
    """linux: the native build; wine: the 64-bit exes under this machine's Wine; wine32: the
    32-bit exes under the 32-bit Wine of the i386 root that scripts/wine32 run names."""

    def __init__(self, name):
        self.name = name
        self.windows = name.startswith("wine")
        self.le = b"\r\n" if self.windows else b"\n"
        self.root = os.environ["WINE32_ROOT"] if name == "wine32" else None
        # Whatever the 32-bit Wine runs must lie inside its root.
        self.tmp = os.path.join(self.root, "tmp") if self.root else None

    def prepare(self, folder):
        """Puts the fake adb where the command interpreter finds it; returns the environment."""
        env = dict(os.environ)
        if self.windows:
            # cmd.exe looks in the working folder first, as it does for a user's adb.exe.
            shutil.copy(os.path.join(FAKE_ADB, "adb.bat"), folder)
            env["WINEDEBUG"] = "-all"
            # A new prefix would offer the Mono and Gecko installers in windows that wait for a
            # click; without a display it opens no window at all.
            env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
            env.pop("DISPLAY", None)
        else:
            env["PATH"] = FAKE_ADB + os.pathsep + env["PATH"]
        return env

    def argv(self, exe, folder, args=()):
        if self.name == "wine":
            return ["wine", exe, *args]
        if self.name == "wine32":
            inside = lambda path: "/" + os.path.relpath(path, self.root)
            exe = inside(exe) if os.path.isabs(exe) else exe
            return (["chroot", self.root, "/usr/bin/env", "-i", "--chdir=" + inside(folder)] +
                    os.environ["WINE32_ENV"].split() + ["wine", exe, *args])
        # Shortens debloom's 35 s of waits to 70 ms; the waits suite checks them in real time.
        return ["faketime", "-f", "+0 x500", exe]

    def expected(self, program, decisions):
        out = x.transcript(program, decisions, lambda line: line.encode() + b"\n")
        return out.replace(b"\n", self.le)


def recorded(folder):
    try:
        with open(os.path.join(folder, "adb.log"), "rb") as f:
            return [l.rstrip("\r") for l in f.read().decode("ascii").split("\n") if l]
    except FileNotFoundError:
        return []


class Reader(threading.Thread):
    """Collects a pipe's bytes as they come, noting when each arrived."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe, self.data, self.times, self.done = pipe, bytearray(), [], False
        self.changed = threading.Condition()

    def run(self):
        while chunk := os.read(self.pipe.fileno(), 65536):
            with self.changed:
                self.times.append((time.monotonic(), len(self.data)))
                self.data += chunk
                self.changed.notify_all()
        with self.changed:
            self.done = True
            self.changed.notify_all()

    def wait_for_end(self, tail, since, timeout):
        """True once output written after offset since ends with tail, and nothing follows."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while not (self.data.endswith(tail) and len(self.data) - len(tail) >= since):
                if time.monotonic() > deadline or self.done:
                    return False
                self.changed.wait(0.1)
            size = len(self.data)
            self.changed.wait(0.3)
            return len(self.data) == size

    def seen_at(self, needle):
        at = bytes(self.data).find(needle)
        return None if at < 0 else max(t for t, offset in self.times if offset <= at)


def how_ended(status, timeout):
    return "still running after %d s" % timeout if status is None else "status %d" % status


def signal_as_owner(pid, sig, group=False):
    """Sends sig to pid (or its process group), through sudo where it runs as root under sudo."""
    try:
        (os.killpg if group else os.kill)(pid, sig)
    except PermissionError:
        subprocess.run(["sudo", "-n", "kill", "-%d" % sig, "--", "%s%d" % ("-" if group else "",
                                                                          pid)],
                       stderr=subprocess.DEVNULL, timeout=60)
    except ProcessLookupError:
        pass


def ended(proc, timeout):
    """proc's exit status; or None once timeout has run out, when proc and everything it started
    in its session are killed."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        signal_as_owner(proc.pid, signal.SIGKILL, group=True)
        proc.wait()
        return None


def run(platform, exe, folder, stdin, timeout=600, env=None):
    """Runs exe in folder; stdin is bytes or a Talk. Returns (stdout, exit status or None when
    it ran out of time, what went wrong, stderr). The time only catches a hang: under emulation
    and load, debloom's longest case has taken three minutes."""
    env = env or platform.prepare(folder)
    with tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen(platform.argv(exe, folder), cwd=folder, env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors,
                                start_new_session=True)
        reader = Reader(proc.stdout)
        reader.start()
        problem = feed(proc, reader, stdin, platform.le)
        status = ended(proc, timeout)
        if status is None:
            late = "still running after %d s: ended it and all it started" % timeout
            problem = problem + "; " + late if problem else late
        reader.join(10)
        errors.seek(0)
        stderr = errors.read().decode("utf-8", "replace").strip()
    return bytes(reader.data), status, problem, stderr


def feed(proc, reader, stdin, le=b"\n"):
    """Writes stdin (bytes, or a Talk answered prompt by prompt) and closes it; returns what
    went wrong with the prompts, if anything."""
    problem = None
    try:
        if isinstance(stdin, Talk):
            since = 0
            for tail, reply in stdin.steps:
                if not reader.wait_for_end(tail.replace(b"\n", le), since, 60):
                    problem = "not waiting after the prompt %r" % tail.decode("gbk")
                    break
                since = len(reader.data)
                proc.stdin.write(reply)
                proc.stdin.flush()
        else:
            proc.stdin.write(stdin)
    except BrokenPipeError:
        pass
    finally:
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
    return problem


def first_difference(a, b):
    """Offset of the first byte where a and b differ, or the shorter length."""
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def describe_difference(got, want):
    at = first_difference(got, want)
    show = lambda b: b[max(0, at - 60):at + 60].decode("gbk", "replace")
    return "first difference at byte %d of %d (expected %d):\n  got:  %r\n  want: %r" % (
        at, len(got), len(want), show(got), show(want))


def check_case(platform, exes, case):
    program, name, stdin, decisions = case
    name = "%s: %s" % (program, name)
    faults, lost = run_case(platform, exes[program], program, stdin, decisions)
    if lost and platform.windows:
        # Under load Wine now and then fails to start the command interpreter for one command
        # line, which the program rightly ignores; one more run tells that from a real fault.
        again, _ = run_case(platform, exes[program], program, stdin, decisions)
        if again:
            faults += ["second run:"] + again
        else:
            print("note %s: lost a command line under Wine, passed on a second run" % name)
            faults = []
    return name, faults


def run_case(platform, exe, program, stdin, decisions):
    """Returns the faults of one run, and whether only whole command lines went missing."""
    with tempfile.TemporaryDirectory(dir=platform.tmp) as folder:
        out, status, problem, stderr = run(platform, exe, folder, stdin)
        lines = recorded(folder)
    faults = ([problem] if problem else []) + judge(platform, program, decisions, lines, out,
                                                    status)
    if faults and stderr:
        faults.append("stderr (the command interpreter's, or Wine's):\n" + stderr)
    want_lines = x.commands(program, decisions)
    remaining = iter(want_lines)
    lost = len(lines) < len(want_lines) and all(line in remaining for line in lines)
    return faults, lost


def judge(platform, program, decisions, lines, out, status):
    """Faults of one run: its command lines, its output (unless None: not captured), its exit."""
    faults = []
    want_lines = x.commands(program, decisions)
    if lines != want_lines:
        faults.append("command lines:\n  got:  %s\n  want: %s" % (lines, want_lines))
    want = platform.expected(program, decisions)
    if out is not None and out != want:
        faults.append(describe_difference(out, want))
    if status not in (0, None):  # None: out of time, said already
        faults.append("exit status %d" % status)
    return faults


def report(results):
    failed = 0
    for name, faults in results:
        print(("FAIL " if faults else "ok   ") + name)
        for fault in faults:
            print("     " + fault.replace("\n", "\n     "))
        failed += bool(faults)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


def table(platform, exes):
    if platform.root:
        with tempfile.TemporaryDirectory(dir=platform.tmp) as folder:
            staged = {}
            for program, exe in exes.items():
                # This root's Wine would run a 64-bit exe too: make sure these are 32-bit ones.
                with open(exe, "rb") as f:
                    head = f.read(4096)
                at = int.from_bytes(head[0x3C:0x40], "little") + 4
                if head[at:at + 2] != b"\x4c\x01":
                    return [("%s is a 32-bit (i386) exe" % exe, ["its PE machine is not i386"])]
                staged[program] = shutil.copy(exe, folder)
            return run_table(platform, staged)
    return run_table(platform, exes)


def run_table(platform, exes):
    if platform.windows:
        # The first start makes the Wine prefix or starts its server; do it once, before the runs
        # in parallel.
        with tempfile.TemporaryDirectory(dir=platform.tmp) as folder:
            proc = subprocess.Popen(platform.argv("cmd", folder, ["/c", "exit"]),
                                    env=platform.prepare(folder), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            status = ended(proc, 300)
        if status != 0:
            return [("Wine starts the command interpreter", [how_ended(status, 300)])]
    # debloom's closing wait is real under Wine: the runs mostly sleep, so run many at once.
    workers = 12 if platform.windows else 4
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda case: check_case(platform, exes, case), CASES))


def run_with_streams(exe, folder, stdout, stdin=None, input=None, close=()):
    """Runs exe natively with the given stream ends; fds in close are closed in the child."""
    env = Platform("linux").prepare(folder)
    given = {"input": input} if input is not None else {"stdin": stdin}
    return subprocess.run(Platform("linux").argv(exe, folder), cwd=folder, env=env, stdout=stdout,
                          stderr=subprocess.DEVNULL, timeout=120,
                          preexec_fn=lambda: [os.close(fd) for fd in close], **given)


def streams(exes):
    answers = {"debloom": b"\n1\n1\n1\n", "rebloom": b"1\n1\n1\n"}
    # Noise whose first answer is no number: every question is answered no at once.
    noise = bytearray(random.Random(7).randbytes(4 << 20))
    noise[0:3] = b"\n\xa3\xb1"
    results = []
    for program, exe in exes.items():
        for name in ("stdout closed", "stdout full", "stdout reader gone"):
            with tempfile.TemporaryDirectory() as folder:
                answer = answers[program]
                if name == "stdout closed":
                    proc = run_with_streams(exe, folder, None, input=answer, close=(1,))
                elif name == "stdout full":
                    with open("/dev/full", "wb") as full:
                        proc = run_with_streams(exe, folder, full, input=answer)
                else:
                    r, w = os.pipe()
                    os.close(r)
                    proc = run_with_streams(exe, folder, w, input=answer)
                    os.close(w)
                results.append(stream_result(program, name, proc.returncode, None,
                                             recorded(folder), YES))
        for name, data in (("stdin closed", None), ("stdin empty", b""), ("stdin noise", noise)):
            with tempfile.TemporaryDirectory() as folder:
                close = (0,) if data is None else ()
                proc = run_with_streams(exe, folder, subprocess.PIPE, input=data, close=close)
                results.append(stream_result(program, name, proc.returncode, proc.stdout,
                                             recorded(folder), NO))
    return results + [hung_adb(exes["debloom"])]


def hung_adb(exe):
    """A run that never ends fails as out of time, and nothing it started outlives it."""
    name = "debloom: an adb that never returns fails the run and is ended with it"
    with tempfile.TemporaryDirectory() as folder:
        os.mkfifo(os.path.join(folder, "never"))
        with open(os.path.join(folder, "adb"), "w") as f:
            # Opening a FIFO that nobody writes blocks for good, however faketime runs the clock.
            f.write('#!/bin/sh\necho $$ >>adb.log\nread line <never\n')
        os.chmod(os.path.join(folder, "adb"), 0o755)
        env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"])
        _, status, problem, _ = run(Platform("linux"), exe, folder, b"\n1\n1\n1\n", 3, env)
        adbs = recorded(folder)  # the pids of the hung adb
    faults = [] if status is None and "still running after 3 s" in (problem or "") else [
        "status %s, %r" % (status, problem)]
    if not adbs:
        faults.append("adb never ran")
    for adb in adbs:
        try:
            with open("/proc/%s/stat" % adb) as f:
                if f.read().rpartition(")")[2].split()[0] != "Z":
                    faults.append("the hung adb (pid %s) still runs" % adb)
        except FileNotFoundError:
            pass
    return name, faults



def stream_result(program, name, status, out, lines, decisions):
    faults = judge(Platform("linux"), program, decisions, lines, out, status)
    return "%s: %s" % (program, name), faults


def waits(exes):
    """debloom waits 5 s after its slimming notice and 30 s after its closing text, nowhere else;
    rebloom does not wait."""

    def timed(program, stdin):
        with tempfile.TemporaryDirectory() as folder:
            env = Platform("linux").prepare(folder)
            start = time.monotonic()
            proc = subprocess.Popen([exes[program]], cwd=folder, env=env, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
            reader = Reader(proc.stdout)
            reader.start()
            proc.stdin.write(stdin)
            proc.stdin.close()
            proc.wait(120)
            end = time.monotonic()
            reader.join(10)
            return start, reader, end

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        slim = pool.submit(timed, "debloom", b"\n0\n0\n1\n")
        rebloom = pool.submit(timed, "rebloom", b"1\n1\n1\n")
        start, reader, end = slim.result()
        r_start, _, r_end = rebloom.result()
    faults = []
    notice = reader.seen_at(x.T[25])
    first = reader.seen_at(b"adb shell pm disable-user " + x.SYSTEM_APPS[0].encode())
    closing = reader.seen_at(x.T[28])
    if None in (notice, first, closing):
        return [("debloom waits", ["output incomplete: %r" % bytes(reader.data)[-200:]])]
    figures = "start to notice %.2f s, notice to first slimming command %.2f s, closing text to exit %.2f s" % (
        notice - start, first - notice, end - closing)
    print("debloom: " + figures)
    print("rebloom: all three steps in %.2f s" % (r_end - r_start))
    # Lower bounds hold whatever the load; the upper ones only catch a wait in the wrong place.
    if first - notice < 4.5 or notice - start > 4.5:
        faults.append("the 5 s wait is not between the notice and slimming: " + figures)
    if end - closing < 29.5 or closing - start > 20:
        faults.append("the 30 s wait is not after the closing text: " + figures)
    r_faults = ["rebloom took %.1f s" % (r_end - r_start)] if r_end - r_start > 4.5 else []
    return [("debloom waits where it should", faults), ("rebloom does not wait", r_faults)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("suite", choices=["table", "streams", "waits"])
    parser.add_argument("--platform", choices=["linux", "wine", "wine32"], default="linux")
    parser.add_argument("debloom")
    parser.add_argument("rebloom")
    args = parser.parse_args()
    exes = {"debloom": os.path.abspath(args.debloom), "rebloom": os.path.abspath(args.rebloom)}
    if args.suite == "table":
        results = table(Platform(args.platform), exes)
    elif args.suite == "streams":
        results = streams(exes)
    else:
        results = waits(exes)
    sys.exit(report(results))


if __name__ == "__main__":
    main()
