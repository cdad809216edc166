#!/usr/bin/env python3
"""Boots the real odflash in QEMU's PC machine against QEMU's own ATAPI CD-ROM and checks the run.

  boot_test.py fetch-kernel --cache DIR
  boot_test.py run --cache DIR --work DIR --odflash BIN --init BIN --cdrom-position N
               [--position P] [--driver] [--sim ODFLASH_SIM] [--timeout SECONDS]
               [--program odflash|odflash-probe|odflash-backup|odflash-verify]

The kernel is a Debian kernel image package, fetched once with apt-get download into the cache
directory; only its vmlinuz and the four modules that bind ata_piix are kept. The boot image
holds a small /init of ours (boot_init.cpp), a static odflash and a small HEX image. What the
guest prints on its serial console gives each run's final screen, standard error, time and exit
status. How the tool worked the drive comes from QEMU's own IDE trace events: the emulator, not
the tool, reports every register access with a time stamp, so the order of the positions and
the pauses between the polls are checked on the unmodified tool.
"""

import argparse
import contextlib
import fcntl
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

KERNEL_PACKAGE_PATTERN = r"^linux-image-6\.1\.0-[0-9]+-amd64$"

# The four IDE positions: command-block base, device/head value, label, QEMU's drive index.
POSITIONS = {
    1: (0x1F0, 0xA0, "PRIMARY MASTER", 0),
    2: (0x1F0, 0xB0, "PRIMARY SLAVE", 1),
    3: (0x170, 0xA0, "SECONDARY MASTER", 2),
    4: (0x170, 0xB0, "SECONDARY SLAVE", 3),
}
SCAN_ORDER = [3, 4, 2, 1]
ALT_STATUS_OFFSET = 0x206

DEVICE_RESET = 0x08
PACKET = 0xA0
INQUIRY_PACKET_WORDS = [0x0012, 0x0000, 0x0024, 0x0000, 0x0000, 0x0000]
POLL_LIMIT = 200
RESET_PAUSE_MS = 10
INQUIRY_IDLE_PAUSE_MS = 10
INQUIRY_REQUEST_PAUSE_MS = 15
INQUIRY_DATA_PAUSE_MS = 10
# Host time stamps of two reads with a guest pause between them; a little below the pause for
# the rounding of the stamps to microseconds.
PAUSE_TOLERANCE_MS = 0.5

EXPECTED_STATUS = 254
NOT_ROOT_STATUS = 3
CHANNEL_OWNED_STATUS = 5
EXPECTED_MESSAGE = "fail to initial IDE port, check the IDE port!"
IMAGE_NAME = "FIRMWARE"
# What each program is given before the position: the update and the verify the image in the
# boot image, the backup a name no file has yet, the probe nothing.
PROGRAM_NAMES = {
    "odflash": [IMAGE_NAME],
    "odflash-probe": [],
    "odflash-backup": ["BACKUP"],
    "odflash-verify": [IMAGE_NAME],
}


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


@contextlib.contextmanager
def locked(path):
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def newest_kernel_package():
    def search():
        out = subprocess.run(["apt-cache", "search", "--names-only", KERNEL_PACKAGE_PATTERN],
                             check=True, capture_output=True, text=True).stdout
        return [line.split()[0] for line in out.splitlines() if line.strip()]

    names = search()
    if not names:  # no package lists yet on a fresh machine
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        names = search()
    check(names, "no package matches " + KERNEL_PACKAGE_PATTERN)
    return max(names, key=lambda name: int(name.split("-")[3]))


# The modules that bind ata_piix to QEMU's PIIX3 IDE function, in load order.
DRIVER_MODULES = ["scsi_common.ko", "scsi_mod.ko", "libata.ko", "ata_piix.ko"]


def fetch_kernel(cache):
    """vmlinuz and the IDE driver's modules of the newest 6.1 kernel package, fetched once."""
    os.makedirs(cache, exist_ok=True)
    vmlinuz = os.path.join(cache, "vmlinuz")
    modules = os.path.join(cache, "modules")
    wanted = [vmlinuz] + [os.path.join(modules, name) for name in DRIVER_MODULES]
    with locked(os.path.join(cache, "kernel.lock")):
        if all(os.path.exists(path) for path in wanted):
            return vmlinuz
        with tempfile.TemporaryDirectory(dir=cache) as scratch:
            download = ["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root"]
            if subprocess.run(download + [newest_kernel_package()], cwd=scratch).returncode:
                # Package lists older than the archive name a version it no longer has.
                subprocess.run(["apt-get", "update", "-qq"], check=True)
                subprocess.run(download + [newest_kernel_package()], cwd=scratch, check=True)
            deb = glob.glob(os.path.join(scratch, "*.deb"))[0]
            # dpkg-deb -x would unpack all 400 MB of modules; only these few files are needed.
            members = ["./boot/vmlinuz-*"] + ["./lib/modules/*/" + name for name in DRIVER_MODULES]
            tarball = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
            subprocess.run(["tar", "-x", "--wildcards"] + members, cwd=scratch,
                           stdin=tarball.stdout, check=True)
            check(tarball.wait() == 0, "dpkg-deb failed on " + deb)
            os.makedirs(modules, exist_ok=True)
            for name in DRIVER_MODULES:
                found = glob.glob(os.path.join(scratch, "lib", "modules", "*", "kernel", "**",
                                               name), recursive=True)
                check(found, "%s is not in %s" % (name, os.path.basename(deb)))
                shutil.move(found[0], os.path.join(modules, name))
            image = glob.glob(os.path.join(scratch, "boot", "vmlinuz-*"))[0]
            shutil.move(image, vmlinuz + ".part")
            os.replace(vmlinuz + ".part", vmlinuz)
            with open(os.path.join(cache, "vmlinuz.package"), "w") as note:
                note.write(os.path.basename(deb) + "\n")
    return vmlinuz


def hex_record(record_type, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, record_type]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper() + "\n"


def small_image():
    """One 16-byte data record and the end of file: a well-formed Intel HEX file. The runs here
    end before the tool opens it (QEMU's CD-ROM is not the drive), but the tool gets the file it
    is told to use."""
    return hex_record(0x00, 0x0000, range(16)) + hex_record(0x01, 0x0000, [])


def build_boot_image(work, odflash, init, cache):
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    for directory in ("proc", "sys", "dev"):
        os.makedirs(os.path.join(root, directory))
    shutil.copytree(os.path.join(cache, "modules"), os.path.join(root, "modules"))
    shutil.copy(init, os.path.join(root, "init"))
    shutil.copy(odflash, os.path.join(root, "odflash"))
    with open(os.path.join(root, IMAGE_NAME + ".HEX"), "w") as image:
        image.write(small_image())
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True,
                           text=True).stdout
    listing = "\n".join(sorted(names.split())) + "\n"
    archive = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=listing.encode(),
                             check=True, capture_output=True).stdout
    initrd = os.path.join(work, "initrd.gz")
    with open(initrd, "wb") as out:
        out.write(subprocess.run(["gzip", "-1", "-n"], input=archive, check=True,
                                 capture_output=True).stdout)
    return initrd


def driver_parameters(driver):
    """With a driver: load it before odflash runs, and let the init follow the refusal's advice."""
    if not driver:
        return []
    return ["odflash_boot_modules=" + ":".join("/modules/" + name for name in DRIVER_MODULES),
            "odflash_boot_follow_advice=1"]


def boot(work, vmlinuz, initrd, cdrom_position, arguments, timeout, driver):
    disc = os.path.join(work, "disc.img")
    with open(disc, "wb") as image:
        image.truncate(1024 * 1024)
    trace = os.path.join(work, "ide-trace.log")
    if os.path.exists(trace):
        os.remove(trace)
    command = [
        "qemu-system-x86_64", "-M", "pc", "-accel", "tcg", "-m", "256",
        "-nographic", "-nodefaults", "-serial", "stdio", "-no-reboot",
        "-kernel", vmlinuz, "-initrd", initrd,
        "-append", " ".join(["console=ttyS0", "panic=-1", "quiet"] + driver_parameters(driver) +
                            ["--"] + arguments),
        "-drive", "if=ide,index=%d,media=cdrom,format=raw,file=%s"
        % (POSITIONS[cdrom_position][3], disc),
        "-msg", "timestamp=on", "-D", trace,
    ]
    for event in ("ide_ioport_write", "ide_ioport_read", "ide_status_read", "ide_data_writew"):
        command += ["-trace", event]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        serial = (expired.stdout or b"").decode("utf-8", "replace")
        raise CheckFailed("QEMU still running after %d s; serial console so far:\n%s"
                          % (timeout, serial))
    serial = result.stdout.decode("utf-8", "replace")
    check(result.returncode == 0, "QEMU exited with %d: %s\n%s"
          % (result.returncode, result.stderr.decode("utf-8", "replace"), serial))
    with open(os.path.join(work, "serial.log"), "w") as log:
        log.write(serial)
    return serial, trace


# --- the serial console ---------------------------------------------------------------------

USER_RUN = "user run"
ROOT_RUN = "root run"
ADVISED_RUN = "root run after the advice"


def read_runs(serial):
    """Each run's report on the serial console: its standard output (the final screen), its
    standard error, the time it took and its exit status."""
    lines = serial.replace("\r", "").split("\n")
    runs = {}
    for tag in (USER_RUN, ROOT_RUN, ADVISED_RUN):
        prefix = "odflash-boot: " + tag + ": "
        mine = [(line.split(prefix, 1)[1], n) for n, line in enumerate(lines) if prefix in line]
        if not mine:
            continue

        def find(start):
            for text, n in mine:
                if text.startswith(start):
                    return text[len(start):], n
            raise CheckFailed("%s: no \"%s\" on the serial console:\n%s" % (tag, start, serial))

        _, begin = find("screen begin")
        _, end = find("screen end")
        err = re.match(r"(\d+) lines: ?(.*)", find("standard error ")[0])
        runs[tag] = {
            "stdout_bytes": int(find("standard output ")[0].split()[0]),
            "screen": lines[begin + 1:end],
            "stderr_lines": int(err.group(1)),
            "stderr": err.group(2).strip(),
            "took_ms": int(find("run took ")[0].split()[0]),
            "status": int(find("exit status ")[0]),
        }
    check(USER_RUN in runs and ROOT_RUN in runs, "the runs did not all report:\n" + serial)
    return runs


def check_refusal(run, tag, status, parts, program="odflash"):
    """Refused before anything is drawn: nothing on standard output, one line on standard error
    with what to do, and the refusal's own exit status."""
    check(run["status"] == status, "%s: exit status %d, expected %d (%s)"
          % (tag, run["status"], status, run["stderr"]))
    check(run["stdout_bytes"] == 0, "%s: %d bytes drawn before the refusal"
          % (tag, run["stdout_bytes"]))
    check(run["stderr_lines"] == 1 and run["stderr"].startswith(program + ": "),
          "%s: standard error was not one line: %s" % (tag, run["stderr"]))
    for part in parts:
        check(part in run["stderr"], "%s: \"%s\" missing from: %s" % (tag, part, run["stderr"]))
    return run["stderr"]


def program_arguments(args):
    return PROGRAM_NAMES[args.program] + ([str(args.position)] if args.position else [])


def check_screen(screen, position, program):
    text = "\n".join(screen)
    check(len(screen) == 25 and all(len(row) == 80 for row in screen),
          "the final screen is not 25 rows of 80 columns:\n" + text)
    check(any(EXPECTED_MESSAGE in row for row in screen),
          "the message \"%s\" is not on the final screen:\n%s" % (EXPECTED_MESSAGE, text))
    for name in PROGRAM_NAMES[program]:
        check(name + ".HEX" in text, "the file name is not on the final screen:\n" + text)
    shown = [label for (_, _, label, _) in POSITIONS.values() if label in text]
    expected = [POSITIONS[position][2]] if position else []
    check(shown == expected, "position labels on the final screen: %s, expected %s:\n%s"
          % (shown, expected, text))


# --- QEMU's IDE trace ------------------------------------------------------------------------

TRACE_LINE = re.compile(
    r"^\d+@(\d+)\.(\d+):(ide_ioport_write|ide_ioport_read|ide_status_read|ide_data_writew) "
    r".*@ 0x([0-9a-f]+) .*; val 0x([0-9a-f]+)")


def read_trace(path):
    events = []
    with open(path) as log:
        for line in log:
            match = TRACE_LINE.match(line)
            if match:
                seconds, micros, event, port, value = match.groups()
                time_ms = int(seconds) * 1000 + int(micros) / 1000.0
                kind = {"ide_ioport_write": "out", "ide_data_writew": "out16"}.get(event, "in")
                events.append((time_ms, kind, int(port, 16), int(value, 16)))
    return events


def split_visits(events):
    """The tool's part of the trace starts with its first DEVICE RESET (the BIOS's probe before
    it uses IDENTIFY and packet commands, never 08h); each visit of a position runs from the
    device/head write before its reset to the next such reset."""
    starts = [i for i, (_, kind, port, value) in enumerate(events)
              if kind == "out" and port in (0x1F7, 0x177) and value == DEVICE_RESET]
    check(starts, "the tool never reset a device")
    visits = []
    for n, start in enumerate(starts):
        check(start > 0 and events[start - 1][1] == "out" and events[start - 1][2] ==
              events[start][2] - 1, "DEVICE RESET without the device/head write right before")
        end = starts[n + 1] - 1 if n + 1 < len(starts) else len(events)
        visits.append(events[start - 1:end])
    return visits


def position_of(visit):
    _, _, port, value = visit[0]
    base = port - 6
    for number, (position_base, device_head, _, _) in POSITIONS.items():
        if position_base == base and device_head == value:
            return number
    raise CheckFailed("device/head 0x%02x on base 0x%x is no position" % (value, base))


class Cursor:
    def __init__(self, visit, number):
        self.events = visit
        self.index = 0
        self.number = number
        self.base = POSITIONS[number][0]
        self.alt_status = self.base + ALT_STATUS_OFFSET
        self.status = self.base + 7

    def take(self, what):
        check(self.index < len(self.events), "position %d: the trace ends before %s"
              % (self.number, what))
        event = self.events[self.index]
        self.index += 1
        return event

    def expect_write(self, offset, value, what):
        _, kind, port, written = self.take(what)
        check(kind == "out" and port == self.base + offset and written == value,
              "position %d: expected %s (0x%x <- 0x%02x), got %s 0x%x 0x%02x"
              % (self.number, what, self.base + offset, value, kind, port, written))

    def poll(self, port, ready, pause_ms, limit, what, pause_after_last=False):
        """Reads of one status register until `ready` holds or `limit` reads; checks the pause
        between consecutive reads. Answers the reads and whether the last one was ready."""
        reads = []
        while True:
            time_ms, kind, read_port, value = self.take(what)
            check(kind == "in" and read_port == port, "position %d: %s: expected a read of "
                  "0x%x, got %s 0x%x" % (self.number, what, port, kind, read_port))
            if reads:
                gap = time_ms - reads[-1][0]
                check(gap >= pause_ms - PAUSE_TOLERANCE_MS, "position %d: %s: %.2f ms between "
                      "reads %d and %d, the pause is %d ms"
                      % (self.number, what, gap, len(reads), len(reads) + 1, pause_ms))
            reads.append((time_ms, value))
            if ready(value) or len(reads) == limit:
                return reads, ready(value)


def check_visit(visit, number):
    """One position's reset and INQUIRY, read against the tool's register sequence and pauses."""
    c = Cursor(visit, number)
    device_head = POSITIONS[number][1]
    c.expect_write(6, device_head, "device/head before DEVICE RESET")
    c.expect_write(7, DEVICE_RESET, "DEVICE RESET")
    _, reset_ready = c.poll(c.alt_status, lambda v: v & 0x80 == 0, RESET_PAUSE_MS,
                            POLL_LIMIT + 1, "reset wait")
    check(reset_ready, "position %d: QEMU kept BSY set through the reset wait" % number)
    c.expect_write(6, device_head, "device/head before INQUIRY")
    idle_reads, idle = c.poll(c.alt_status, lambda v: v & 0x88 == 0, INQUIRY_IDLE_PAUSE_MS,
                              POLL_LIMIT, "wait for BSY and DRQ clear")
    check(idle, "position %d: QEMU kept BSY or DRQ set before the PACKET command" % number)
    features_time = c.events[c.index][0]
    check(features_time - idle_reads[-1][0] >= INQUIRY_IDLE_PAUSE_MS - PAUSE_TOLERANCE_MS,
          "position %d: no pause after the good read before the PACKET command" % number)
    c.expect_write(1, 0x00, "features 0")
    c.expect_write(4, 0x00, "byte count limit low 0")
    c.expect_write(5, 0x00, "byte count limit high 0")
    c.expect_write(7, PACKET, "PACKET")
    request_reads, requested = c.poll(c.alt_status, lambda v: v & 0x88 == 0x08,
                                      INQUIRY_REQUEST_PAUSE_MS, POLL_LIMIT,
                                      "wait for the packet request")
    if not requested:
        check(c.index == len(c.events), "position %d: register accesses after the INQUIRY "
              "gave up waiting for the packet request" % number)
        return "no packet request after %d reads %d ms apart" % (len(request_reads),
                                                                 INQUIRY_REQUEST_PAUSE_MS)
    for word in INQUIRY_PACKET_WORDS:
        _, kind, port, value = c.take("INQUIRY packet")
        check(kind == "out16" and port == c.base and value == word,
              "position %d: INQUIRY packet word 0x%04x expected, got %s 0x%x 0x%04x"
              % (number, word, kind, port, value))
    check(c.events[c.index][0] - request_reads[-1][0] >=
          INQUIRY_REQUEST_PAUSE_MS - PAUSE_TOLERANCE_MS,
          "position %d: no pause between the packet request and the packet" % number)
    data_reads, _ = c.poll(c.status, lambda v: v & 0x88 == 0x08, INQUIRY_DATA_PAUSE_MS,
                           POLL_LIMIT - len(request_reads), "wait for the INQUIRY data")
    # What follows is the 18 data words (not traced) and the final status read.
    _, kind, port, value = c.take("status after the INQUIRY data")
    check(kind == "in" and port == c.status, "position %d: no status read after the data" % number)
    check(c.index == len(c.events), "position %d: register accesses after the INQUIRY" % number)
    return "packet sent, %d data polls %d ms apart, status 0x%02x" % (
        len(data_reads), INQUIRY_DATA_PAUSE_MS, value)


def check_trace(trace, position):
    visits = split_visits(read_trace(trace))
    order = [position_of(visit) for visit in visits]
    expected = ([position] if position else []) + SCAN_ORDER
    check(order == expected, "positions visited %s, expected %s" % (order, expected))
    report = []
    for visit, number in zip(visits, order):
        summary = check_visit(visit, number)
        duration_s = (visit[-1][0] - visit[0][0]) / 1000.0
        report.append("position %d (%s): %s; %.2f s" % (number, POSITIONS[number][2], summary,
                                                       duration_s))
    return report


def simulated_screen(args):
    """The final screen of the same situation in the simulated PC: no drive under update, no
    disk, a CD drive of another model with QEMU's product text on the same position."""
    work = os.path.join(args.work, "sim")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, IMAGE_NAME + ".HEX"), "w") as image:
        image.write(small_image())
    screen_file = os.path.join(work, "screen.txt")
    command = [args.sim, "--quiet", "--drive-at", "0", "--disk-at", "0",
               "--cdrom-at", str(args.cdrom_position), "--cdrom-product", "QEMU DVD-ROM",
               "--screen", screen_file, "--program", args.program, "--"]
    command += program_arguments(args)
    result = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=60)
    check(result.returncode == EXPECTED_STATUS, "odflash-sim ended with %d, expected %d: %s"
          % (result.returncode, EXPECTED_STATUS, result.stderr.decode("utf-8", "replace")))
    with open(screen_file, encoding="utf-8") as text:
        return text.read().split("\n")[:25]


def run(args):
    vmlinuz = fetch_kernel(args.cache)
    os.makedirs(args.work, exist_ok=True)
    initrd = build_boot_image(args.work, args.odflash, args.init, args.cache)
    arguments = program_arguments(args)
    serial, trace = boot(args.work, vmlinuz, initrd, args.cdrom_position, arguments, args.timeout,
                         args.driver)
    runs = read_runs(serial)
    print("as an ordinary user: " + check_refusal(runs[USER_RUN], USER_RUN, NOT_ROOT_STATUS,
                                                   ["root"], args.program))
    if args.driver:
        print("with ata_piix bound: " + check_refusal(
            runs[ROOT_RUN], ROOT_RUN, CHANNEL_OWNED_STATUS,
            ["ata_piix holds the primary and secondary IDE channels",
             "echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind",
             "modprobe.blacklist=ata_piix"]))
        check(ADVISED_RUN in runs, "no run after following the advice:\n" + serial)
        tool_run = runs[ADVISED_RUN]
    else:
        tool_run = runs[ROOT_RUN]
    screen = tool_run["screen"]
    print("\n".join(screen))
    print("exit status %d after %d ms" % (tool_run["status"], tool_run["took_ms"]))
    check(tool_run["status"] == EXPECTED_STATUS, "exit status %d, expected %d"
          % (tool_run["status"], EXPECTED_STATUS))
    # After the screen, one line on what happened: no drive of the model answered, what did
    # answer on the positions probed, nothing was sent to a drive's flash.
    check(tool_run["stderr_lines"] == 1
          and tool_run["stderr"].startswith(args.program + ": no DVD-ROM QMX4417C answered")
          and "SECONDARY MASTER" in tool_run["stderr"]
          and "nothing was sent to a drive's flash" in tool_run["stderr"],
          "standard error: " + tool_run["stderr"])
    print("state line: " + tool_run["stderr"])
    check_screen(screen, args.position, args.program)
    if args.sim:
        expected = simulated_screen(args)
        differing = [n + 1 for n, (real, sim) in enumerate(zip(screen, expected)) if real != sim]
        check(not differing, "rows %s of the final screen differ from odflash-sim's:\n%s\n"
              "odflash-sim:\n%s" % (differing, "\n".join(screen), "\n".join(expected)))
        print("the final screen is odflash-sim's for the same PC")
    for line in check_trace(trace, args.position):
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    fetch = commands.add_parser("fetch-kernel")
    fetch.add_argument("--cache", required=True)
    boot_run = commands.add_parser("run")
    boot_run.add_argument("--cache", required=True)
    boot_run.add_argument("--work", required=True)
    boot_run.add_argument("--odflash", required=True)
    boot_run.add_argument("--init", required=True)
    boot_run.add_argument("--cdrom-position", type=int, choices=POSITIONS, required=True)
    boot_run.add_argument("--position", type=int, choices=POSITIONS)
    boot_run.add_argument("--timeout", type=int, default=60)
    boot_run.add_argument("--sim", help="odflash-sim, to compare the final screen with")
    boot_run.add_argument("--program", choices=PROGRAM_NAMES, default="odflash",
                          help="the program the binary is, for its command line and screen")
    boot_run.add_argument("--driver", action="store_true",
                          help="bind ata_piix first: odflash must refuse, and run once its advice "
                               "has been followed")
    args = parser.parse_args()
    try:
        if args.command == "fetch-kernel":
            print(fetch_kernel(args.cache))
        else:
            run(args)
    except (CheckFailed, subprocess.CalledProcessError) as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
