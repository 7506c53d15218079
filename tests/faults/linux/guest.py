# SPDX-License-Identifier: MIT
"""The instruction test's guests: Linux on kal's own machine under
qemu-system, its kernel Debian's own, its initramfs made here, driven over
its serial console. A guest stands in for the machine as a worker of the
Linux back-end: the stepper runs inside it, under that kernel's ptrace, so
that a signal can come before any instruction, inside what qemu-user would
run as one block.

    guest.py make OUT PACKAGES KAL KAL_STATIC STEPPER SYSROOT

make writes OUT/vmlinuz, the kernel of the linux-image .deb in PACKAGES,
and OUT/initramfs.gz: busybox (the busybox-static .deb in PACKAGES), KAL as
the release ships it (dynamic, with SYSROOT's loader and C library) and
KAL_STATIC, each at the root by its own name, the static STEPPER as
/stepper, and an init that takes the worker's orders on the console.
"""

import argparse
import glob
import gzip
import io
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

# A worker's orders, a line each, and their answers:
#   take LINES        the next LINES lines, base64, are added to /tmp/put; "took"
#   seal PATH         /tmp/put, gzip in base64, is the file PATH; "put"
#   get PATH          the file PATH in base64 lines, then "."
#   run WORDS...      the stepper run on WORDS; "ran STATUS", its standard
#                     output and error then in /tmp/stepper.out and .err
#   off               the guest powers off
INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev /tmp /work
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox mkdir -p /dev/pts
/bin/busybox mount -t devpts devpts /dev/pts
/bin/busybox mount -t tmpfs tmp /tmp
/bin/busybox mount -t tmpfs work /work
/bin/busybox --install -s /bin
export PATH=/bin
dmesg -n 1
stty -F /dev/ttyAMA0 raw -echo
exec </dev/ttyAMA0 >/dev/ttyAMA0 2>&1
echo "kal-guest: ready"
while read -r order first rest; do
  case "$order" in
    take) head -n "$first" >>/tmp/put; echo took ;;
    seal) base64 -d /tmp/put | gunzip >"$first"; rm -f /tmp/put; echo put ;;
    get) base64 "$first"; echo . ;;
    run) /stepper $first $rest >/tmp/stepper.out 2>/tmp/stepper.err; echo "ran $?" ;;
    off) sync; poweroff -f ;;
    *) echo "kal-guest: no order $order" ;;
  esac
done
poweroff -f
"""

READY = "kal-guest: ready"
# Lines of base64 in one take: less than the 4 kB that the guest's console
# holds for a reader that has yet to read, so that nothing is ever dropped.
TAKE_LINES = 40
BOOT_SECONDS = 120
# No order takes so long: a chunk of instants runs in seconds.
ORDER_SECONDS = 300


def newc(entries):
    """A cpio archive in the newc form the kernel unpacks: entries of (name, mode, data or a link's target)."""
    out = io.BytesIO()
    for number, (name, mode, data) in enumerate([*entries, ("TRAILER!!!", 0, b"")], start=1):
        encoded = name.encode() + b"\0"
        fields = [0x070701, number, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        out.write(b"070701" + b"".join(b"%08X" % field for field in fields[1:]) + encoded)
        out.write(b"\0" * (-out.tell() % 4) + data)
        out.write(b"\0" * (-out.tell() % 4))
    return out.getvalue()


def from_deb(deb, member):
    """A file of a .deb, by its path inside."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["dpkg-deb", "-x", deb, folder], check=True, timeout=300)
        [found] = glob.glob(os.path.join(folder, member))
        with open(found, "rb") as file:
            return file.read()


def one_deb(packages, pattern):
    found = sorted(glob.glob(os.path.join(packages, pattern)))
    if not found:
        raise SystemExit(f"guest.py: no {pattern} in {packages} (tools/install-deps guest brings it)")
    return found[-1]


def make(out, packages, kal, kal_static, stepper, sysroot):
    os.makedirs(out, exist_ok=True)
    kernel = from_deb(one_deb(packages, "linux-image-*-arm64_*.deb"), "boot/vmlinuz-*")
    busybox = from_deb(one_deb(packages, "busybox-static_*.deb"), "bin/busybox")

    def read(path):
        with open(path, "rb") as file:
            return file.read()

    directory, program, text = 0o40755, 0o100755, 0o100644
    entries = [("bin", directory, b""), ("bin/busybox", program, busybox), ("init", program, INIT.encode()),
               ("lib", directory, b""), ("lib/aarch64-linux-gnu", directory, b""),
               ("lib/ld-linux-aarch64.so.1", program, read(os.path.join(sysroot, "lib", "ld-linux-aarch64.so.1"))),
               ("lib/aarch64-linux-gnu/libc.so.6", text, read(os.path.join(sysroot, "lib", "libc.so.6"))),
               (os.path.basename(kal), program, read(kal)), (os.path.basename(kal_static), program, read(kal_static)),
               ("stepper", program, read(stepper))]
    with open(os.path.join(out, "vmlinuz"), "wb") as file:
        file.write(kernel)
    with open(os.path.join(out, "initramfs.gz"), "wb") as file:
        file.write(gzip.compress(newc(entries), mtime=0))


class Guest:
    """One guest on one core: qemu-system started, its console read by a thread
    of its own, so that every wait for it has a bound."""

    def __init__(self, folder, core, cpu):
        self.lines = queue.Queue()
        self.said = []  # the last lines it said, for a failure's message
        self.process = subprocess.Popen(
            ["taskset", "-c", str(core), "qemu-system-aarch64", "-M", "virt", "-cpu", cpu, "-smp", "1", "-m", "512M",
             "-display", "none", "-monitor", "none", "-chardev", "stdio,id=console,signal=off",
             "-serial", "chardev:console", "-nic", "none", "-no-reboot",
             "-kernel", os.path.join(folder, "vmlinuz"), "-initrd", os.path.join(folder, "initramfs.gz"),
             "-append", "console=ttyAMA0 rdinit=/init quiet panic=-1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self.read_console, daemon=True).start()
        started = time.monotonic()
        while self.line(BOOT_SECONDS, "boot") != READY:
            pass
        self.boot_seconds = time.monotonic() - started

    def read_console(self):
        for line in self.process.stdout:
            self.lines.put(line.decode(errors="replace").rstrip("\r\n"))
        self.lines.put(None)

    def line(self, seconds, doing):
        """The next line the guest says; a guest that has gone or says nothing
        within seconds fails the test, with what it last said."""
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            self.process.kill()
            raise AssertionError(f"the guest said nothing for {seconds} s ({doing}), and was stopped; "
                                 f"it last said {self.said[-5:]!r}") from None
        if line is None:
            raise AssertionError(f"the guest ended ({doing}), status {self.process.wait()}; "
                                 f"it last said {self.said[-5:]!r}")
        self.said = [*self.said[-20:], line]
        return line

    def order(self, text, data=b""):
        self.process.stdin.write(text.encode() + b"\n" + data)
        self.process.stdin.flush()

    def put(self, path, data):
        packed = gzip.compress(data, mtime=0)
        lines = subprocess.run(["base64"], input=packed, capture_output=True, check=True).stdout.splitlines(True)
        for i in range(0, len(lines), TAKE_LINES):
            chunk = lines[i:i + TAKE_LINES]
            self.order(f"take {len(chunk)}", b"".join(chunk))
            self.expect("took", f"putting {path}")
        self.order(f"seal {path}")
        self.expect("put", f"putting {path}")

    def expect(self, word, doing, seconds=ORDER_SECONDS):
        while True:
            line = self.line(seconds, doing)
            if line == word or line.startswith(word + " "):
                return line

    def get(self, path):
        self.order(f"get {path}")
        lines = []
        while (line := self.line(ORDER_SECONDS, f"getting {path}")) != ".":
            lines.append(line)
        return subprocess.run(["base64", "-d"], input="\n".join(lines).encode() + b"\n", capture_output=True,
                              check=True).stdout

    def close(self):
        if self.process.poll() is None:
            try:
                self.order("off")
                self.process.wait(timeout=30)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait(timeout=30)
        self.process.stdin.close()
        self.process.stdout.close()


def main():
    parser = argparse.ArgumentParser(prog="guest.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("make", choices=["make"])
    for name in ("out", "packages", "kal", "kal_static", "stepper", "sysroot"):
        parser.add_argument(name, metavar=name.upper())
    given = parser.parse_args()
    make(given.out, given.packages, given.kal, given.kal_static, given.stepper, given.sysroot)


if __name__ == "__main__":
    sys.exit(main())
