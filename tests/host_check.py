#!/usr/bin/env python3
"""Checks that the 32-bit Wine of the i386 root leaves this machine as it was: a 64-bit Wine
prefix made before a 32-bit session runs the 64-bit programs the same afterwards, and nothing of
the session stays mounted or registered on the machine.

  host_check.py WINE32_SCRIPT DEBLOOM REBLOOM
"""
import os
import subprocess
import sys
import tempfile

import e2e


def leftovers(root):
    faults = []
    with open("/proc/self/mountinfo") as f:
        mounts = [line.split()[4] for line in f]
    faults += ["%s is still mounted" % m for m in mounts if m.startswith(root)]
    binfmt = "/proc/sys/fs/binfmt_misc"
    if os.path.isdir(binfmt) and "i386" in os.listdir(binfmt):
        faults.append("an i386 handler is registered in the machine's binfmt_misc")
    return faults


def main():
    wine32, debloom, rebloom = sys.argv[1:4]
    exes = {"debloom": os.path.abspath(debloom), "rebloom": os.path.abspath(rebloom)}
    case = ("rebloom", "all yes", b"1\n1\n1\n", e2e.YES)
    # i386 programs start (Wine's loader, through qemu where needed), and Wine's server is still
    # running when the session ends.
    session = 'chroot "$WINE32_ROOT" /usr/bin/env -i $WINE32_ENV wine cmd /c exit && ' \
              'echo "$WINE32_ROOT"'
    with tempfile.TemporaryDirectory() as home:
        os.environ["WINEPREFIX"] = os.path.join(home, ".wine")
        platform = e2e.Platform("wine")
        _, before = e2e.check_case(platform, exes, case)
        done = subprocess.run([sys.executable, wine32, "run", "sh", "-c", session],
                              capture_output=True, text=True)
        _, after = e2e.check_case(platform, exes, case)
    faults = ["a 32-bit session: status %d\n%s" % (done.returncode, done.stderr.strip())
              ] if done.returncode else leftovers(done.stdout.strip())
    sys.exit(e2e.report([
        ("64-bit Wine with a new prefix, before a 32-bit session", before),
        ("a 32-bit session leaves nothing mounted or registered", faults),
        ("the same prefix after the session", after),
    ]))


if __name__ == "__main__":
    main()
