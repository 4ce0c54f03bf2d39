#!/usr/bin/env python3
"""Makes the release zip and checks what a user unzips: both programs and the usage note,
readable by Notepad on every supported Windows, in a download of at most 100 KB.

  zip_check.py CMAKE BUILD_DIR PACKAGE_NAME
"""
import os
import subprocess
import sys
import zipfile

NOTE = "使用说明.txt"
MOST = 100_000  # bytes: a download for a slow connection


def main():
    cmake, build, name = sys.argv[1:4]
    subprocess.run([cmake, "--build", build, "--target", "release"], check=True,
                   stdout=subprocess.DEVNULL)
    faults = []
    zip_path = os.path.join(build, name + ".zip")
    if os.path.getsize(zip_path) > MOST:
        faults.append("the zip has %d bytes, more than %d" % (os.path.getsize(zip_path), MOST))
    with zipfile.ZipFile(zip_path) as z:
        files = {info.filename: info for info in z.infolist() if not info.is_dir()}
        want = {"%s/%s" % (name, f) for f in ("debloom.exe", "rebloom.exe", NOTE)}
        if set(files) != want:
            faults.append("zip holds %s, want %s" % (sorted(files), sorted(want)))
        for program in ("debloom.exe", "rebloom.exe"):
            path = os.path.join(build, program)
            entry = "%s/%s" % (name, program)
            if entry in files and z.read(entry) != open(path, "rb").read():
                faults.append("%s in the zip is not the one built" % program)
        entry = "%s/%s" % (name, NOTE)
        if entry in files:
            note = z.read(entry)
            if not note.startswith(b"\xef\xbb\xbf"):
                faults.append("the usage note has no UTF-8 byte order mark")
            if note.replace(b"\r\n", b"").count(b"\n"):
                faults.append("the usage note has line ends without CR")
            text = note.decode("utf-8-sig")
            for needed in ("adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll", "USB 调试", "debloom",
                           "rebloom", "936", "错误提示", "全部参数", "MIUI 版本", "unauthorized",
                           "offline", "set ANDROID_SERIAL=", "certutil -hashfile", "SHA256SUMS",
                           "Platform-Tools", "developer.android.com", "立即关闭",
                           "adb shell pm list packages -d", "全部解压缩", "不是内部或外部命令",
                           "Windows 已保护你的电脑", "更多信息", "仍要运行", "设备管理器", "其他设备",
                           "Google USB", "platform-tools_r", "Windows 7"):
                if needed not in text:
                    faults.append("the usage note does not mention %s" % needed)
    for fault in faults:
        print("FAIL " + fault)
    print("%d passed, %d failed" % (0 if faults else 1, 1 if faults else 0))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
