#!/usr/bin/env python3
"""Writes a release zip whose bytes depend only on the files' contents and the given time.

  release_zip.py OUT.zip FOLDER EPOCH FILE...

The files go into FOLDER/ in the order given, each stamped with EPOCH (seconds, shown as UTC),
with fixed attributes and no owner, extra fields or comment: nothing of the machine, user, clock,
time zone or path that built them.
"""
import os
import sys
import time
import zipfile


def main():
    out, folder, epoch, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
    temporary = out + ".part"
    with zipfile.ZipFile(temporary, "w") as z:
        for path in files:
            entry = zipfile.ZipInfo(folder + "/" + os.path.basename(path), stamp)
            entry.create_system = 3  # Unix, so the attributes below mean what they say
            mode = 0o755 if path.endswith(".exe") else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(entry, f.read(), compresslevel=9)
    os.replace(temporary, out)


if __name__ == "__main__":
    main()
