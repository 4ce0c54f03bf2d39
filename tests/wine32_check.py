#!/usr/bin/env python3
"""Checks scripts/wine32 itself: its i386 probe gives every user the same answer, it finds a plain
Debian mirror under apt configurations unlike this machine's, and sessions and the making of the
root wait for each other on its one lock rather than share a Wine server.

  wine32_check.py probes WINE32_SCRIPT     the probe as root and as nobody; the mirror table
  wine32_check.py sessions WINE32_SCRIPT   overlapping and killed sessions; make waiting
"""
import fcntl
import functools
import hashlib
import http.server
import importlib.machinery
import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import e2e


def load(script):
    loader = importlib.machinery.SourceFileLoader("wine32", script)
    spec = importlib.util.spec_from_loader("wine32", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def as_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def probe_for_any_user(script):
    """The probe's answer must not depend on who asks, whatever folders exist already."""
    if os.getuid() != 0:
        return "native: the same answer as root and as nobody", ["not root: cannot switch user"]
    answers, faults = {}, []
    for who, switch in (("root", None), ("nobody", as_nobody)):
        done = subprocess.run(["/usr/bin/python3", script, "native"], capture_output=True,
                              text=True, preexec_fn=switch, cwd="/", timeout=60)
        answers[who] = done.returncode
        if done.returncode not in (0, 1) or done.stderr:
            faults.append("as %s: status %d, stderr:\n%s" % (who, done.returncode,
                                                             done.stderr.strip()))
    if answers["root"] != answers["nobody"]:
        faults.append("root's answer %d, nobody's %d" % (answers["root"], answers["nobody"]))
    return "native: the same answer as root and as nobody", faults


class Repository(http.server.SimpleHTTPRequestHandler):
    """A Debian repository with one package; as a proxy it serves any host's paths the same,
    and notes which hosts it was asked for."""

    proxied = set()

    def do_GET(self):
        if self.path.startswith("http://"):
            host, _, path = self.path[len("http://"):].partition("/")
            Repository.proxied.add(host)
            self.path = "/" + path
        super().do_GET()

    def log_message(self, *args):
        pass


def release(codename, suite, arch, packages):
    return ("Origin: Debian\nLabel: Debian\nSuite: %s\nCodename: %s\nArchitectures: %s\n"
            "Date: Thu, 01 Jan 2026 00:00:00 UTC\nComponents: main\nSHA256:\n"
            " %s %d main/binary-%s/Packages\n" % (suite, codename, arch,
                                                 hashlib.sha256(packages).hexdigest(),
                                                 len(packages), arch))


def serve(folder, codename, arch):
    """The repository's dists in folder: each suite as sources may name it, with its codename."""
    for dist, name, suite in ((codename, codename, "stable"), ("stable", codename, "stable"),
                              ("%s-updates" % codename, "%s-updates" % codename,
                               "stable-updates")):
        path = os.path.join(folder, "debian/dists", dist)
        os.makedirs(os.path.join(path, "main/binary-%s" % arch))
        # apt keeps no index of an empty one, and then lists no target for it
        packages = b"Package: none\nVersion: 1\nArchitecture: all\n"
        with open(os.path.join(path, "main/binary-%s/Packages" % arch), "wb") as f:
            f.write(packages)
        with open(os.path.join(path, "Release"), "w") as f:
            f.write(release(name, suite, arch, packages))
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Repository, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def this_codename():
    with open("/etc/os-release") as f:
        return dict(l.strip().split("=", 1) for l in f if "=" in l)["VERSION_CODENAME"].strip('"')


def mirror_table(script):
    """scripts/wine32 mirror under made-up apt configurations, their lists empty but in one
    case."""
    codename = this_codename()
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                          text=True).stdout.strip()
    results = []
    with tempfile.TemporaryDirectory() as folder:
        server = serve(os.path.join(folder, "www"), codename, arch)
        here = "http://127.0.0.1:%d" % server.server_address[1]
        with open(os.path.join(folder, "www/mirrors.txt"), "w") as f:
            f.write("# mirrors\n%s/debian\tpriority:1\n" % here)
        with open(os.path.join(folder, "mirrors.list"), "w") as f:
            f.write("%s/debian\n" % here)

        def deb822(uri, suite=codename):
            return ("sources.list.d/debian.sources", "Types: deb\nURIs: %s\nSuites: %s\n"
                    "Components: main\nTrusted: yes\n" % (uri, suite))

        def one_line(uri, suite):
            return ("sources.list", "deb [trusted=yes] %s %s main\n" % (uri, suite))

        want = "%s %s/debian" % (codename, here)
        # (case, sources, more apt configuration, lists fetched beforehand, what it prints)
        cases = [
            ("the suite by its codename", one_line(here + "/debian", codename), "", False,
             want + "/\n"),
            ("the suite written as stable", one_line(here + "/debian", "stable"), "", False,
             want + "/\n"),
            ("the suite written as stable, lists there already",
             one_line(here + "/debian", "stable"), "", True, want + "/\n"),
            ("mirror+file: a list of mirrors in a file",
             deb822("mirror+file:" + os.path.join(folder, "mirrors.list")), "", False,
             want + "\n"),
            ("mirror+http: a list of mirrors on a server", deb822("mirror+%s/mirrors.txt" % here),
             "", False, want + "\n"),
            ("through apt's proxy, which debootstrap and the root's apt get too",
             one_line("http://debian.invalid/debian", codename),
             'Acquire::http::Proxy "%s";\n' % here, False,
             "%s http://debian.invalid/debian/\nhttp_proxy=%s\nhttps_proxy=%s\n" % (
                 codename, here, here)),
            ("only the updates suite: no mirror", one_line(here + "/debian",
                                                          codename + "-updates"), "", False,
             None),
        ]
        for i, (name, (where, sources), extra, listed, expected) in enumerate(cases):
            faults = mirror_case(script, os.path.join(folder, str(i)), where, sources, extra,
                                 listed, expected)
            if "proxy" in name and "debian.invalid" not in Repository.proxied:
                faults.append("apt did not go through the proxy")
            results.append(("mirror: " + name, faults))
        server.shutdown()
    return results


def mirror_case(script, folder, where, sources, extra, listed, expected):
    for sub in ("sources.list.d", "apt.conf.d", "lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(folder, sub))
    with open(os.path.join(folder, where), "w") as f:
        f.write(sources)
    config = os.path.join(folder, "apt.conf")
    open(os.path.join(folder, "main.conf"), "w").close()
    # Nothing of this machine's apt configuration or proxies.
    with open(config, "w") as f:
        f.write('Dir::Etc::sourcelist "%s/sources.list";\n' % folder +
                'Dir::Etc::sourceparts "%s/sources.list.d";\n' % folder +
                'Dir::Etc::parts "%s/apt.conf.d";\n' % folder +
                'Dir::Etc::main "%s/main.conf";\n' % folder +
                'Dir::State::lists "%s/lists";\nDir::Cache "%s/cache";\n' % (folder, folder) +
                'Acquire::Languages "none";\nAPT::Sandbox::User "root";\n' + extra)
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["APT_CONFIG"] = config
    if listed:
        subprocess.run(["apt-get", "update", "-q"], env=env, capture_output=True, timeout=120)
    done = subprocess.run(["/usr/bin/python3", script, "mirror"], capture_output=True, text=True,
                          env=env, timeout=120)
    if expected is None:
        said = done.stderr.strip().splitlines()
        if done.returncode == 0 or done.stdout or len(said) != 1 or \
                not said[0].startswith("wine32: no plain http(s) Debian mirror"):
            return ["want one line saying there is no mirror; got status %d:\n%s%s" % (
                done.returncode, done.stdout, done.stderr)]
        return []
    if done.returncode != 0 or done.stdout != expected:
        return ["status %d, printed %r, want %r\n%s" % (done.returncode, done.stdout, expected,
                                                       done.stderr.strip())]
    return []


def this_machine(script):
    """Here the real configuration must give the machine's codename and a plain http(s) URL."""
    done = subprocess.run(["/usr/bin/python3", script, "mirror"], capture_output=True, text=True,
                          timeout=600)
    first = (done.stdout.splitlines() or [""])[0].split()
    ok = done.returncode == 0 and len(first) == 2 and first[0] == this_codename() and \
        first[1].startswith(("http://", "https://"))
    return ("mirror: this machine's configuration", [] if ok else [
        "status %d:\n%s%s" % (done.returncode, done.stdout, done.stderr)])


def session(script, command):
    """A 32-bit session running a Windows command under the root's Wine: (process, its stdout,
    its stderr), read as they come."""
    inner = 'chroot "$WINE32_ROOT" /usr/bin/env -i $WINE32_ENV wine cmd /c "%s"' % command
    proc = subprocess.Popen([sys.executable, script, "run", "sh", "-c", inner],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    run = proc, e2e.Reader(proc.stdout), e2e.Reader(proc.stderr)
    run[1].start()
    run[2].start()
    return run


def wait_for(what, test, timeout=60):
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() > deadline:
            raise TimeoutError("no sign after %d s that %s" % (timeout, what))
        time.sleep(0.1)


def outcome(name, run):
    """Faults of a session that was to print done, once it has ended (or was ended)."""
    proc, out, err = run
    status = e2e.ended(proc, 300)
    text = bytes(out.data).decode("ascii", "replace")
    if status == 0 and "done" in text:
        return []
    return ["%s session: %s, stdout %r, stderr:\n%s" % (
        name, e2e.how_ended(status, 300), text,
        bytes(err.data).decode("utf-8", "replace").strip())]


def left_in(root):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/root" % pid).startswith(root):
                found.append(pid)
        except OSError:
            pass
    return found


def overlapping(script):
    """The second session starts while the first runs Wine: it waits, then both complete."""
    first = session(script, "echo first & ping -n 4 127.0.0.1 >nul & echo done")
    second, faults = None, []
    try:
        # It may wait for a session of another test run first.
        wait_for("the first session runs Wine", lambda: b"first" in first[1].data, 900)
        second = session(script, "echo done")
        wait_for("the second session waits for the first",
                 lambda: b"waiting for process %d" % first[0].pid in second[2].data)
    except TimeoutError as e:
        faults.append(str(e))
    return faults + outcome("first", first) + (outcome("second", second) if second else [])


def killed(script, root):
    """A session killed while another waits frees the lock and leaves nothing running."""
    first = session(script, "echo first & ping -n 600 127.0.0.1 >nul")
    second, faults = None, []
    try:
        # It may wait for a session of another test run first.
        wait_for("the first session runs Wine", lambda: b"first" in first[1].data, 900)
        second = session(script, "echo done")
        wait_for("the second session waits for the first", lambda: b"waiting" in second[2].data)
    except TimeoutError as e:
        faults.append(str(e))
    os.kill(first[0].pid, signal.SIGKILL)
    e2e.ended(first[0], 60)
    faults += outcome("second", second) if second else []
    return faults + ["still running in the root: pid %s" % pid for pid in left_in(root)]


def make_waits(script, lock, ready):
    """make waits while the lock is held and, once it has it, finds the root ready."""
    before = os.stat(ready).st_ino
    fd = os.open(lock, os.O_RDWR)
    fcntl.flock(fd, fcntl.LOCK_EX)
    make = subprocess.Popen([sys.executable, script, "make"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    faults = []
    try:
        make.wait(5)
        faults.append("make did not wait for the lock")
    except subprocess.TimeoutExpired:
        pass
    os.close(fd)
    try:
        out, err = make.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        make.kill()
        out, err = make.communicate()
        faults.append("make still waiting after the lock was freed")
    if "waiting for process" not in err:
        faults.append("make did not say it waits: %r" % err)
    if make.returncode != 0 or out or os.stat(ready).st_ino != before:
        faults.append("make did not find the root ready: status %s, %r %r" % (make.returncode,
                                                                             out, err))
    return faults


def main():
    suite, script = sys.argv[1], os.path.abspath(sys.argv[2])
    if suite == "probes":
        results = [probe_for_any_user(script)] + mirror_table(script) + [this_machine(script)]
    else:
        w = load(script)
        results = [
            ("make waits for the lock, then finds the root ready", make_waits(script, w.LOCK,
                                                                            w.READY)),
            ("two overlapping sessions both complete", overlapping(script)),
            ("a killed session frees the root for the one waiting", killed(script, w.ROOT)),
        ]
    sys.exit(e2e.report(results))


if __name__ == "__main__":
    main()
