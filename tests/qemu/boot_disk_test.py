#!/usr/bin/env python3
"""Boots the boot disk in QEMU's PC as a Pentium II and works it through its serial console.

  boot_disk_test.py make  --programs DIR --cache DIR --disk DIR --work DIR
  boot_disk_test.py cd    --disk DIR --work DIR [--memory MB] [--timeout S]
  boot_disk_test.py stick --disk DIR --work DIR [--memory MB] [--timeout S] [--controller C]
  boot_disk_test.py cd-and-stick --disk DIR --work DIR [--memory MB] [--controller C]
  boot_disk_test.py least-memory --disk DIR --work DIR [--from MB] [--to MB]

DIR holds odflash-boot.iso and odflash-boot.img as scripts/make-boot-disk.sh made them, with
FIRMWARE.HEX among their images; `make` makes them so, from the i686 programs in --programs. At the loader's prompt the test picks the "serial" entry,
which puts the console on COM1; then it reads the page and types commands at the shell as a
user would, each followed by an echo of its exit status:

- cd: the ISO as a CD on the IDE channel, no stick: the page warns that the folder is in
  memory and lists the image the CD carries.
- stick: the disk image as a USB stick (usb-ehci or usb-uhci with usb-storage): the page shows
  the stick's folder; a file written there is on the stick after `reboot` (read again at the
  second boot, and from the image file with mtools once QEMU has ended).
- cd-and-stick: a PC that boots from CD with the files on a stick, as on boards that cannot
  boot USB.

In each, no ATA or IDE driver is in /proc/modules and the IDE function has no driver; every
program of the drive on the page ends with 254 and its message (QEMU's CD drive is not the
drive), `odflash-image check` takes the image, and `poweroff` ends QEMU. least-memory boots the
CD with less and less memory and reports the least amount with which the page comes up and
odflash runs.
"""

import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import time

from boot_test import small_image

ISO = "odflash-boot.iso"
STICK = "odflash-boot.img"
IMAGE = "FIRMWARE"
EXPECTED_STATUS = 254
EXPECTED_MESSAGE = "fail to initial IDE port, check the IDE port!"
PAGE_TITLE = "odflash boot disk"
PAGE_END = "When done: reboot or poweroff."
PROMPT = re.compile(r"odflash (/\S*) # ")
# The programs the page may list: the command line the test gives each, the status it must end
# with and a text it must write. The drive's programs find no drive (QEMU's CD drive is not it).
PROGRAM_RUNS = {
    "odflash-probe": ("odflash-probe", EXPECTED_STATUS, EXPECTED_MESSAGE),
    "odflash": ("odflash " + IMAGE, EXPECTED_STATUS, EXPECTED_MESSAGE),
    "odflash-verify": ("odflash-verify " + IMAGE, EXPECTED_STATUS, EXPECTED_MESSAGE),
    "odflash-image": ("odflash-image check %s.HEX" % IMAGE, 0, "odflash takes it"),
}
ATA_MODULE = re.compile(r"^(libata|ata_\w+|pata_\w+|sata_\w+|ahci|ide\w*) ", re.M)
ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|[@-Z\\-_]|c)")
# Typed faster than this, the loader's serial input loses characters.
KEY_PAUSE_S = 0.02


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


class Guest:
    """QEMU with its serial port on a pipe: what the guest wrote, and keys to type."""

    def __init__(self, command, log_path, timeout):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.output = b""
        self.seen = 0
        self.started = time.monotonic()
        self.deadline = self.started + timeout

    def text(self):
        """All the guest wrote, as the screen's text: no escape sequences, no carriage returns.
        What is before `seen` no longer changes as more arrives."""
        return ESCAPE.sub("", self.output.decode("utf-8", "replace")).replace("\r", "")

    def read(self, wait_s):
        ready, _, _ = select.select([self.process.stdout], [], [], wait_s)
        if not ready:
            return True
        data = os.read(self.process.stdout.fileno(), 65536)
        self.log.write(data)
        self.log.flush()
        self.output += data
        return bool(data)

    def expect(self, pattern, what):
        """Waits until the guest's text since the last match holds `pattern`; answers that text
        up to and including the match, and the match."""
        regex = re.compile(pattern) if isinstance(pattern, str) else pattern
        while True:
            text = self.text()
            match = regex.search(text, self.seen)
            if match:
                start, self.seen = self.seen, match.end()
                return text[start:match.end()], match
            panic = text.find("Kernel panic", self.seen)
            check(panic < 0, "the kernel panicked:\n" + text[panic:panic + 600])
            remaining = self.deadline - time.monotonic()
            check(remaining > 0, "no %s after %.0f s; the console showed:\n%s"
                  % (what, time.monotonic() - self.started, text[-3000:]))
            if not self.read(min(remaining, 0.5)):
                check(False, "QEMU ended before %s; the console showed:\n%s"
                      % (what, text[-3000:]))

    def type(self, keys):
        for key in keys:
            self.process.stdin.write(key.encode())
            self.process.stdin.flush()
            time.sleep(KEY_PAUSE_S)

    def boot_serial(self, extra=""):
        """Picks the serial entry at the loader's prompt, typing again if keys were lost."""
        for _ in range(3):
            self.expect(r"boot: ", "the loader's prompt")
            time.sleep(0.3)
            self.type("serial%s\r" % extra)
            _, match = self.expect(r"failed|odflash: looking for", "the init's first words")
            if match.group(0) != "failed":
                return
        check(False, "the loader never took the serial entry")

    def page(self):
        """The page, from its title to its last line, and the folder the shell starts in."""
        self.expect(PAGE_TITLE, "the page")
        page_shown_s = time.monotonic() - self.started
        text, _ = self.expect(re.escape(PAGE_END), "the end of the page")
        _, prompt = self.expect(PROMPT, "the shell's prompt")
        return PAGE_TITLE + text, prompt.group(1), page_shown_s

    def run(self, command):
        """Types a command at the shell; answers what it wrote and its exit status."""
        self.type(command + '; echo "status=$?="\r')
        text, match = self.expect(r"status=(\d+)=", "the end of `%s`" % command)
        self.expect(PROMPT, "the prompt after `%s`" % command)
        return text, int(match.group(1))

    def wait_end(self, what):
        while self.process.poll() is None:
            check(time.monotonic() < self.deadline, "QEMU still running after " + what)
            self.read(0.5)
        self.log.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def qemu(memory_mb, media):
    return ["qemu-system-i386", "-M", "pc", "-cpu", "pentium2", "-accel", "tcg",
            "-m", str(memory_mb), "-nographic", "-nodefaults", "-serial", "stdio",
            "-no-user-config"] + media


def cd_media(disk):
    return ["-drive", "if=ide,index=2,media=cdrom,format=raw,readonly=on,file=%s"
            % os.path.join(disk, ISO), "-boot", "order=d"]


def stick_media(stick, controller, bootable):
    bus = {"ehci": "usb-ehci,id=usb", "uhci": "piix3-usb-uhci,id=usb"}[controller]
    storage = "usb-storage,bus=usb.0,drive=stick" + (",bootindex=0" if bootable else "")
    return ["-drive", "if=none,id=stick,format=raw,file=" + stick, "-device", bus,
            "-device", storage]


def check_page(page, in_memory):
    check(IMAGE + ".HEX" in page, "the image is not listed on the page:\n" + page)
    for word in ("1 primary master", "2 primary slave", "3 secondary master",
                 "4 secondary slave", "Take a backup first", "Keep the power on"):
        check(word in page, "\"%s\" is not on the page:\n%s" % (word, page))
    warned = "MEMORY ONLY" in page and "LOST at reboot" in page
    check(warned == in_memory, "the page %s the in-memory warning:\n%s"
          % ("lacks" if in_memory else "shows", page))


def check_no_ide_driver(guest):
    modules, status = guest.run("cat /proc/modules")
    check(status == 0, "cannot read /proc/modules")
    check(not ATA_MODULE.search(modules), "an ATA driver is loaded:\n" + modules)
    # The IDE function of QEMU's PIIX3 is 00:01.1: nothing may be bound to it.
    bound, _ = guest.run("ls -l /sys/bus/pci/devices/0000:00:01.1/driver 2>&1")
    check("No such file" in bound, "a driver holds the IDE function:\n" + bound)
    return "%d modules loaded, none of ATA or IDE; no driver on the IDE function" % len(
        re.findall(r"^\w+ \d+ ", modules, re.M))


def check_programs(guest, page):
    report = []
    for program, (command, expected_status, expected_text) in PROGRAM_RUNS.items():
        if not re.search(r"^\s*" + re.escape(program) + " ", page, re.M):
            continue
        text, status = guest.run(command)
        check(status == expected_status, "`%s` ended with %d, expected %d:\n%s"
              % (command, status, expected_status, text[-2000:]))
        check(expected_text in text, "`%s` did not say \"%s\":\n%s"
              % (command, expected_text, text[-2000:]))
        report.append("`%s`: %d, \"%s\"" % (command, status, expected_text))
    check(report, "no program on the page:\n" + page)
    return report


def power_off(guest):
    guest.type("poweroff\r")
    guest.expect("before the poweroff", "the flush before the power-off")
    guest.wait_end("poweroff")


def boot_and_check(guest, in_memory, folder, extra=""):
    guest.boot_serial(extra)
    page, shell_folder, page_s = guest.page()
    print(page)
    print("page after %.1f s" % page_s)
    check_page(page, in_memory)
    check(shell_folder == folder, "the shell starts in %s, expected %s" % (shell_folder, folder))
    print(check_no_ide_driver(guest))
    for line in check_programs(guest, page):
        print(line)


def cd_case(args):
    guest = Guest(qemu(args.memory, cd_media(args.disk)), os.path.join(args.work, "cd.log"),
                  args.timeout)
    try:
        boot_and_check(guest, True, "/media/memory", " odflash_wait=2")
        power_off(guest)
    finally:
        guest.kill()


def fresh_stick(args):
    stick = os.path.join(args.work, "stick.img")
    shutil.copyfile(os.path.join(args.disk, STICK), stick)
    return stick


NOTE = "written before the reboot"


def stick_case(args, media, name):
    stick = fresh_stick(args)
    guest = Guest(qemu(args.memory, media(stick)), os.path.join(args.work, name + ".log"),
                  args.timeout)
    try:
        boot_and_check(guest, False, "/media/stick")
        _, status = guest.run("echo '%s' > BACKUP/NOTE.TXT" % NOTE)
        check(status == 0, "cannot write on the stick")
        guest.type("reboot\r")
        guest.expect("before the reboot", "the flush before the reboot")
        guest.boot_serial()
        page, _, _ = guest.page()
        check("NOTE.TXT" in page, "the note is not listed on the page after the reboot:\n" + page)
        text, status = guest.run("cat BACKUP/NOTE.TXT")
        check(status == 0 and NOTE in text, "the note did not survive the reboot:\n" + text)
        power_off(guest)
    finally:
        guest.kill()
    offset = 2048 * 512
    on_stick = subprocess.run(["mtype", "-i", "%s@@%d" % (stick, offset), "::BACKUP/NOTE.TXT"],
                              capture_output=True, text=True,
                              env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    check(on_stick.returncode == 0 and NOTE in on_stick.stdout,
          "the note is not in the stick's image: " + on_stick.stderr)
    print("the note written before the reboot is on the stick, read back at the second boot "
          "and from the image")


def make_disk(args):
    check(args.programs and args.cache, "make needs --programs and --cache")
    image = os.path.join(args.work, IMAGE + ".HEX")
    with open(image, "w") as out:
        out.write(small_image())
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "make-boot-disk.sh")
    subprocess.run(["bash", script, "--programs", args.programs, "--cache", args.cache, image,
                    "-o", args.disk], check=True)


def least_memory(args):
    """The least memory in MB with which the CD boots to the page and odflash runs."""
    least = None
    for memory in range(args.to_mb, args.from_mb - 1, -2):
        guest = Guest(qemu(memory, cd_media(args.disk)),
                      os.path.join(args.work, "memory-%d.log" % memory), 120)
        try:
            guest.boot_serial(" odflash_wait=1")
            guest.page()
            _, status = guest.run("odflash " + IMAGE)
            check(status == EXPECTED_STATUS, "status %d" % status)
            least = memory
            print("%d MB: boots and runs odflash" % memory)
        except CheckFailed as failure:
            print("%d MB: fails (%s)" % (memory, str(failure).splitlines()[0]))
            break
        finally:
            guest.kill()
    check(least is not None, "does not boot in %d MB" % args.to_mb)
    print("least memory: %d MB" % least)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=["make", "cd", "stick", "cd-and-stick", "least-memory"])
    parser.add_argument("--disk", required=True, help="the folder with the ISO and the image")
    parser.add_argument("--work", required=True)
    parser.add_argument("--programs", help="make: the folder with the i686 programs")
    parser.add_argument("--cache", help="make: the folder for the Debian packages")
    parser.add_argument("--memory", type=int, default=48, help="MB")
    parser.add_argument("--controller", choices=["ehci", "uhci"], default="ehci")
    parser.add_argument("--timeout", type=int, default=150, help="seconds for the whole run")
    parser.add_argument("--from", dest="from_mb", type=int, default=30)
    parser.add_argument("--to", dest="to_mb", type=int, default=64)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    try:
        if args.case == "make":
            make_disk(args)
        elif args.case == "cd":
            cd_case(args)
        elif args.case == "stick":
            stick_case(args, lambda stick: stick_media(stick, args.controller, True), "stick")
        elif args.case == "cd-and-stick":
            stick_case(args, lambda stick: cd_media(args.disk) +
                       stick_media(stick, args.controller, False), "cd-and-stick")
        else:
            least_memory(args)
    except (CheckFailed, subprocess.CalledProcessError) as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
