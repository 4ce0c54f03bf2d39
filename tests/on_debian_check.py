#!/usr/bin/env python3
"""Checks that scripts/on-debian refuses a release or user name that is not a plain name before it
runs anything: the release names folders it makes and removes as root. It runs under a PATH of
fakes that record each call, so that nothing is made or removed whatever it does.

  on_debian_check.py ON_DEBIAN_SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile

from e2e import report

# What on-debian may call by name; each fake records its name and arguments.
CALLED = ["sudo", "id", "rm", "mkdir", "cp", "mmdebstrap", "debootstrap", "git", "chroot",
          "unshare", "setpriv", "touch", "apt-get", "apt-config", "awk", "python3", "env"]
FAKE = '#!/bin/sh\necho "$0 $*" >>"$FAKE_LOG"\nexit 1\n'

# (release, user) pairs that must be refused
NAMES = [
    ("../debloom-x", ""),
    ("../../../etc", ""),
    ("trixie/..", ""),
    ("", ""),
    ("-rf", ""),
    ("trixie extra", ""),
    ("Trixie", ""),
    ("trixie", "../root"),
    ("trixie", "a b"),
]


def refused(script, release, user):
    with tempfile.TemporaryDirectory() as folder:
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        for name in CALLED:
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(FAKE)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        log = os.path.join(folder, "log")
        # bash by its full name, and nothing else of the machine's on PATH
        done = subprocess.run([shutil.which("bash"), script, release] + ([user] if user else []),
                              env={"PATH": bin_dir, "FAKE_LOG": log}, capture_output=True,
                              text=True, timeout=60)
        calls = open(log).read().splitlines() if os.path.exists(log) else []
    faults = []
    if done.returncode != 2 or len(done.stderr.splitlines()) != 1 or "usage" not in done.stderr:
        faults.append("want status 2 and one usage line; got status %d:\n%s%s" % (
            done.returncode, done.stdout, done.stderr))
    if calls:
        faults.append("it ran:\n" + "\n".join(calls))
    return faults


def main():
    script = sys.argv[1]
    sys.exit(report([("refuses %r %r before running anything" % name, refused(script, *name))
                     for name in NAMES]))


if __name__ == "__main__":
    main()
