#!/usr/bin/env python3
"""Plays a program in this terminal against a freshly started simulated phone, through the real
adb, and shows the phone's state before and after.

  play.py PROGRAM_PATH
"""
import os
import subprocess
import sys

from roundtrip import Bench


def describe(contents):
    return "absent" if contents == "absent" else "folder" if contents is None else "file, %d bytes" % len(contents)


def show(title, state):
    print("== phone %s" % title)
    for package, status in sorted(state["packages"].items()):
        print("   %-30s %s" % (package, status))
    for path, contents in sorted(state["files"].items()):
        print("   %-70s %s" % (path, describe(contents)))


def main():
    exe = os.path.abspath(sys.argv[1])
    with Bench() as bench:
        before = bench.state()
        show("before", before)
        print("== %s (GBK shown through luit)" % os.path.basename(exe), flush=True)
        played = subprocess.run(["luit", "-encoding", "GBK", "--", exe], cwd=bench.folder,
                                env=bench.env)
        print()
        if played.returncode < 0:
            print("== luit was killed by signal %d; scripts/setup run installs what it lacks"
                  % -played.returncode)
        after = bench.state()
        show("after", after)
        print("== changed")
        for part in ("packages", "files"):
            for key in sorted(set(before[part]) | set(after[part])):
                old, new = before[part].get(key, "absent"), after[part].get(key, "absent")
                if old != new:
                    if part == "files":
                        old, new = describe(old), describe(new)
                    print("   %s: %s -> %s" % (key, old, new))


if __name__ == "__main__":
    main()
