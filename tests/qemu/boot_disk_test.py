#!/usr/bin/env python3
"""Boots the boot disk in QEMU's PC as a Pentium II and works it through its serial console.

  boot_disk_test.py make  --programs DIR --sample-image BIN --cache DIR --disk DIR --work DIR
  boot_disk_test.py cd    --disk DIR --work DIR [--memory MB] [--timeout S]
  boot_disk_test.py stick --disk DIR --work DIR [--memory MB] [--timeout S] [--controller C]
  boot_disk_test.py cd-and-stick --disk DIR --work DIR [--memory MB] [--controller C]
  boot_disk_test.py large-image --disk DIR --work DIR [--memory MB]
  boot_disk_test.py too-little-memory --disk DIR --work DIR [--memory MB]
  boot_disk_test.py least-memory --disk DIR --work DIR [--from MB] [--to MB]

DIR holds odflash-boot.iso and odflash-boot.img as scripts/make-boot-disk.sh made them, with
FIRMWARE.HEX (one record) and BIG.HEX (16 banks of 64 KiB) among their images, and
files-disk.img, a USB disk of files: one FAT file system on the whole disk, labelled FILES,
holding HUGE.HEX (256 banks, some 47 MB: more than the stick has room for and the test machine
has memory). `make` makes them so, from the i686 programs in --programs. At the loader's prompt
the test asks for the help screen, then picks the "serial" entry, which puts the console on
COM1; then it reads the menu as an 80x25 screen and works it with keys as a user would:

- cd, stick and cd-and-stick: every action of the menu: probe, back up, update and verify end
  with 254 and the tool's message (QEMU's CD drive is not the drive) and bring the menu back
  with the command and its state line shown; the image check takes FIRMWARE.HEX and reads the 16
  banks of BIG.HEX; the log, the help pages and a keyboard layout are shown and loaded; the
  shell is one key away and `exit` brings the menu back. No ATA or IDE driver holds the IDE
  function.
- cd: the ISO as a CD on the IDE channel, USB controllers with nothing on them: the menu warns
  that the folder is in memory; the init waits for USB disks only a second or two.
- stick: the disk image as a USB stick (usb-ehci or usb-uhci with usb-storage) with a log of
  earlier runs on it: the menu shows its last three lines in words; a file written there is on
  the stick after the menu's reboot (read again at the second boot, and from the image file with
  mtools once QEMU has ended).
- cd-and-stick: a PC that boots from CD with the files on a stick, as on boards that cannot
  boot USB.
- large-image: a PC that boots from CD with files-disk.img as a USB disk on EHCI, the folder
  on it (found by its FAT, not its label): the image check reads the 256 banks of HUGE.HEX to
  the end and gives its verdict, as the list of images does before it; run again from the shell,
  it holds no more memory than the check of FIRMWARE.HEX, within 2 MiB.
- too-little-memory: the kernel's first words say how much memory the disk needs.

least-memory boots the CD with less and less memory and reports the least amount with which the
menu comes up and every program runs.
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
BIG_IMAGE = "BIG"
BIG_BANKS = 16
# A file of 256 banks, the most odflash-sample-image writes, on a disk of its own.
FILES_DISK = "files-disk.img"
FILES_DISK_KIB = 64 * 1024
FILES_LABEL = "FILES"
LARGE_IMAGE = "HUGE"
LARGE_BANKS = 256
# The check streams the file bank by bank: what it holds is the program and its buffers, never
# the file, so a file of 256 banks needs no more than one of a record.
MOST_MORE_KIB = 2 * 1024
EXPECTED_STATUS = 254
EXPECTED_MESSAGE = "fail to initial IDE port, check the IDE port!"
TITLE = "odflash boot disk"
MENU_PROMPT = "Your choice: "
SHELL_PROMPT = re.compile(r"odflash (/\S*) # ")
LOADER_HELP = "what to type at the boot: prompt"
TOO_LITTLE = re.compile(r"This PC has \d+ KB of memory; the odflash boot disk needs (\d+) MB\.")
# The seconds the init may wait for USB disks on controllers with nothing on them. (Power-on to
# the menu is shown, not held to a bound: a loaded machine takes longer.)
MOST_DOTS_WITHOUT_STICK = 3
ATA_DRIVER = re.compile(r"\b(libata|ata_\w+|pata_\w+|sata_\w+|ahci|ide\w*)\b")
# A log of three earlier runs as the programs write it, and the words the menu shows for its
# last three lines.
LOG_FIXTURE = "".join(line + "\n" for line in (
    '{"time":"2027-01-01T10:00:00Z","program":"odflash-probe","arguments":[],"event":"finished",'
    '"position":null,"drive":null,"part":null,"image":null,"image_checksum":null,'
    '"revision_after":null,"exit_status":254,"flash":"untouched","download_mode":false}',
    '{"time":"2027-01-01T10:05:00Z","program":"odflash-backup","arguments":["BACKUP\\\\B1","3"],'
    '"event":"finished","position":3,"drive":{"vendor":"KV","product":"DVD-ROM QMX4417C",'
    '"revision":"1.03"},"part":"SST39SF010","image":"BACKUP\\\\B1.HEX","image_checksum":null,'
    '"revision_after":null,"exit_status":0,"flash":"untouched","download_mode":false}',
    '{"time":"2027-01-01T10:09:00Z","program":"odflash","arguments":["QMX105","3"],'
    '"event":"started","position":3,"drive":{"vendor":"KV","product":"DVD-ROM QMX4417C",'
    '"revision":"1.03"},"part":"SST39SF010","image":"QMX105.HEX","image_checksum":"1A2B",'
    '"revision_after":null,"exit_status":null,"flash":"untouched","download_mode":true}',
    '{"time":"2027-01-01T10:10:00Z","program":"odflash","arguments":["QMX105","3"],'
    '"event":"finished","position":3,"drive":{"vendor":"KV","product":"DVD-ROM QMX4417C",'
    '"revision":"1.03"},"part":"SST39SF010","image":"QMX105.HEX","image_checksum":"1A2B",'
    '"revision_after":"1.05","exit_status":0,"flash":"written","download_mode":false}'))
LOG_WORDS = [
    "01-01 10:05 odflash-backup BACKUP\\B1.HEX at 3: done, flash untouched",
    "01-01 10:09 odflash QMX105.HEX at 3: started",
    "01-01 10:10 odflash QMX105.HEX at 3: done, flash written, now revision 1.05",
]
ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|[@-Z\\-_]|c)")
# Typed faster than this, the loader's serial input loses characters.
KEY_PAUSE_S = 0.02
FAT_OFFSET = 2048 * 512


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


class Screen:
    """An 80x25 text screen as the Linux console keeps it: the cursor, erase and colour
    sequences the menu uses, auto-wrap deferred at the last column. Wrapping past the last
    column and scrolling are counted: the menu must do neither."""

    COLUMNS = 80
    ROWS = 25

    def __init__(self):
        self.cells = [[(" ", None)] * self.COLUMNS for _ in range(self.ROWS)]
        self.row = self.column = 0
        self.pending_wrap = False
        self.colour = (37, 40)
        self.wrapped = []
        self.scrolled = 0

    def feed(self, text):
        position = 0
        while position < len(text):
            match = ESCAPE.match(text, position)
            if match:
                self.escape(match.group(0))
                position = match.end()
                continue
            self.character(text[position])
            position += 1

    def escape(self, sequence):
        if sequence.endswith("H"):
            self.row = self.column = 0
            self.pending_wrap = False
        elif sequence.endswith("J"):
            self.cells = [[(" ", None)] * self.COLUMNS for _ in range(self.ROWS)]
        elif sequence.endswith("m"):
            foreground, background = self.colour
            for number in [int(n or 0) for n in sequence[2:-1].split(";")]:
                if number == 0:
                    foreground, background = 37, 40
                elif 30 <= number <= 37:
                    foreground = number
                elif 40 <= number <= 47:
                    background = number
            self.colour = (foreground, background)

    def line_feed(self):
        if self.row == self.ROWS - 1:
            self.cells = self.cells[1:] + [[(" ", None)] * self.COLUMNS]
            self.scrolled += 1
        else:
            self.row += 1

    def character(self, char):
        if char == "\r":
            self.column = 0
            self.pending_wrap = False
        elif char == "\n":
            self.line_feed()
            self.pending_wrap = False
        elif char >= " ":
            if self.pending_wrap:
                self.wrapped.append(self.text(self.row))
                self.column = 0
                self.line_feed()
                self.pending_wrap = False
            self.cells[self.row][self.column] = (char, self.colour)
            if self.column == self.COLUMNS - 1:
                self.pending_wrap = True
            else:
                self.column += 1

    def text(self, row):
        return "".join(char for char, _ in self.cells[row]).rstrip()

    def colour_of(self, row, column):
        return self.cells[row][column][1]

    def dump(self):
        return "\n".join("%2d|%s" % (row + 1, self.text(row)) for row in range(self.ROWS))


class Guest:
    """QEMU with its serial port on a pipe: what the guest wrote, and keys to type."""

    def __init__(self, command, log_path, timeout):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.output = b""
        self.seen = 0
        self.raw_seen = 0
        self.started = time.monotonic()
        self.deadline = self.started + timeout

    def raw(self):
        return self.output.decode("utf-8", "replace")

    def text(self):
        """All the guest wrote, as the screen's text: no escape sequences, no carriage returns.
        What is before `seen` no longer changes as more arrives."""
        return ESCAPE.sub("", self.raw()).replace("\r", "")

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

    def loader(self, entry):
        """Types an entry at the loader's prompt, again if keys were lost."""
        for _ in range(3):
            self.expect(r"boot: ", "the loader's prompt")
            time.sleep(0.3)
            self.type(entry + "\r")
            _, match = self.expect(r"failed|Could not find|odflash: looking for|" + LOADER_HELP
                                   + "|" + TOO_LITTLE.pattern, "the loader's answer")
            if match.group(0) in ("failed", "Could not find"):
                continue
            return match
        check(False, "the loader never took the entry " + entry)

    def menu(self):
        """Waits for the menu's prompt; answers the screen the menu drew, from its last clear."""
        self.expect(re.escape(MENU_PROMPT), "the menu")
        raw = self.raw()
        start = raw.rfind("\x1b[2J")
        check(start >= 0, "the menu did not clear the screen")
        screen = Screen()
        screen.feed(raw[start:])
        return screen

    def key(self, key, expect, what):
        self.type(key)
        return self.expect(expect, what)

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


def usb_controllers():
    """A board's USB 1.1 and 2.0 controllers with nothing on them."""
    return ["-device", "piix3-usb-uhci,id=uhci", "-device", "usb-ehci,id=ehci"]


def stick_media(stick, controller, bootable):
    bus = {"ehci": "usb-ehci,id=usb", "uhci": "piix3-usb-uhci,id=usb"}[controller]
    storage = "usb-storage,bus=usb.0,drive=stick" + (",bootindex=0" if bootable else "")
    return ["-drive", "if=none,id=stick,format=raw,file=" + stick, "-device", bus,
            "-device", storage]


def check_menu_screen(screen, in_memory, log_words=None):
    """The menu as an 80x25 screen: nothing wrapped or scrolled away, the title on the first
    row in the tool's yellow on blue, the warnings and the prompt on the screen."""
    dump = screen.dump()
    check(not screen.wrapped, "rows wider than 80 columns:\n%s\n%s" % (screen.wrapped, dump))
    check(screen.scrolled == 0, "the menu scrolled %d rows:\n%s" % (screen.scrolled, dump))
    check(screen.text(0).strip().startswith(TITLE), "the title is not on the first row:\n" + dump)
    check(screen.colour_of(0, 2) == (33, 44), "the title is not yellow on blue:\n" + dump)
    check(screen.text(24).strip() == MENU_PROMPT.strip(), "the prompt is not on row 25:\n" + dump)
    for words in ("Take a backup first", "Keep the power on", "Never update the drive",
                  IMAGE + ".HEX", "odflash-probe", "odflash-backup", "odflash-verify",
                  "odflash-image check", "Shell", "Reboot", "Power off"):
        check(words in dump, "\"%s\" is not on the menu:\n%s" % (words, dump))
    warned = "MEMORY ONLY" in dump and "LOST at reboot" in dump
    check(warned == in_memory, "the menu %s the in-memory warning:\n%s"
          % ("lacks" if in_memory else "shows", dump))
    for words in log_words or []:
        check(words in dump, "the log's \"%s\" is not on the menu:\n%s" % (words, dump))


def check_loader_help(guest):
    guest.loader("help")
    text, _ = guest.expect(r"boot: ", "the prompt after the help screen")
    for words in ("serial", "de ", "fr ", "odflash_wait=", "keymap=", "MB of memory"):
        check(words in text, "\"%s\" is not on the loader's help screen:\n%s" % (words, text))
    wide = [line for line in text.splitlines() if len(line) > 79]
    check(not wide, "the loader's help screen is wider than 79 columns:\n%s" % wide)
    # Give the prompt back to loader().
    guest.seen -= len("boot: ")


# The actions that reach the drive: the keys typed after the menu's key (each answer ends with
# Enter; the position is Enter alone, all four), the command the menu must show.
DRIVE_ACTIONS = [
    ("1", ["\r"], "odflash-probe"),
    ("2", ["\r", "\r"], "odflash-backup BACKUP/BACKUP1"),
    ("3", [IMAGE + "\r", "\r"], "odflash " + IMAGE),
    ("4", [IMAGE + "\r", "\r"], "odflash-verify " + IMAGE),
]


def run_action(guest, key, answers, command):
    """One action of the menu through to the menu again; answers what the run wrote."""
    guest.key(key, r"\S", "the action's screen")
    for answer in answers:
        time.sleep(0.2)
        guest.type(answer)
    guest.expect(re.escape("Runs: " + command), "the command `%s` shown" % command)
    guest.expect("Enter runs it", "the question before `%s`" % command)
    guest.type("\r")
    text, match = guest.expect(r"exit status (\d+)\.", "the end of `%s`" % command)
    guest.key(" ", re.escape(MENU_PROMPT), "the menu after `%s`" % command)
    return text, int(match.group(1))


def check_actions(guest, in_memory):
    report = []
    for key, answers, command in DRIVE_ACTIONS:
        text, status = run_action(guest, key, answers, command)
        check(status == EXPECTED_STATUS, "`%s` ended with %d, expected %d:\n%s"
              % (command, status, EXPECTED_STATUS, text[-2000:]))
        check(EXPECTED_MESSAGE in text, "`%s` did not say \"%s\":\n%s"
              % (command, EXPECTED_MESSAGE, text[-2000:]))
        guest.seen -= len(MENU_PROMPT)
        screen = guest.menu()
        check_menu_screen(screen, in_memory)
        dump = screen.dump()
        check("Last run: %s, exit status %d" % (command, EXPECTED_STATUS) in dump,
              "the menu does not show the last run of `%s`:\n%s" % (command, dump))
        report.append("menu %s: `%s` ended %d, \"%s\", the menu shows it" % (
            key, command, status, EXPECTED_MESSAGE))

    # The image check: the list shows each image's verdict; the small image is taken and the
    # 16 banks of the big one are read (a generated sample: refused for a real drive, status 1).
    for name, expected_status, words in ((IMAGE, 0, "odflash takes it"),
                                         (BIG_IMAGE, 1, "%d banks" % BIG_BANKS)):
        guest.key("5", "Number or name: ", "the list of images")
        listing = guest.text()[-3000:]
        check(re.search(re.escape(IMAGE) + r"\.HEX +takes it: 1 bank", listing) and
              re.search(re.escape(BIG_IMAGE) + r"\.HEX +refuses it: a generated sample", listing),
              "the list does not give the image's verdict:\n" + listing)
        guest.type(name + "\r")
        guest.expect("Enter runs it", "the question before the check of " + name)
        guest.type("\r")
        text, match = guest.expect(r"exit status (\d+)\.", "the end of the check of " + name)
        check(words in text and int(match.group(1)) == expected_status,
              "odflash-image check %s.HEX:\n%s" % (name, text[-2000:]))
        guest.key(" ", re.escape(MENU_PROMPT), "the menu after the check")
        report.append("menu 5: `odflash-image check %s.HEX` ended %s, \"%s\""
                      % (name, match.group(1), words))

    # The help pages, in the pager; q leaves it.
    guest.key("7", "Page \\(Enter: back to the menu\\): ", "the list of manual pages")
    guest.type("odflash\r")
    guest.expect("SYNOPSIS", "the page odflash(8)")
    guest.key("q", re.escape(MENU_PROMPT), "the menu after the page")
    report.append("menu 7: the manual page odflash(8) in the pager")

    # A keyboard layout, loaded and named on the menu.
    guest.key("8", "Layout: ", "the list of layouts")
    guest.type("de\r")
    screen = guest.menu()
    check("now: de" in screen.dump(), "the German layout is not loaded:\n" + screen.dump())
    report.append("menu 8: the German layout loaded")

    # The shell, one key away; exit comes back to the menu.
    guest.key("s", SHELL_PROMPT, "the shell")
    text, status = shell_run(guest, "ls /sys/bus/pci/devices/0000:00:01.1/driver /sys/module "
                             "2>&1; help | grep -c odflash")
    check("No such file" in text, "a driver holds the IDE function:\n" + text)
    check(not ATA_DRIVER.search(text.split("No such file", 1)[1]),
          "an ATA driver is in the kernel:\n" + text)
    report.append("no driver on the IDE function, no ATA driver in the kernel")
    guest.type("exit\r")
    guest.menu()
    report.append("menu s: the shell, and exit back to the menu")
    return report


def shell_run(guest, command):
    guest.type(command + '; echo "status=$?="\r')
    text, match = guest.expect(r"status=(\d+)=", "the end of `%s`" % command)
    guest.expect(SHELL_PROMPT, "the prompt after `%s`" % command)
    return text, int(match.group(1))


def power_off(guest):
    guest.type("p")
    guest.expect("before the poweroff", "the flush before the power-off")
    guest.wait_end("poweroff")


def cd_case(args):
    guest = Guest(qemu(args.memory, cd_media(args.disk) + usb_controllers()),
                  os.path.join(args.work, "cd.log"), args.timeout)
    try:
        check_loader_help(guest)
        print("the loader's help screen, within 79 columns")
        guest.loader("serial")
        screen = guest.menu()
        menu_s = time.monotonic() - guest.started
        print(screen.dump())
        print("menu after %.1f s" % menu_s)
        # The wait for USB disks ends once the controllers have settled with nothing on them:
        # a dot a second, at most a few (a fixed wait would print one for each of its seconds).
        waited = re.search(r"odflash: looking for USB disks(\.*)", guest.text())
        check(waited and len(waited.group(1)) <= MOST_DOTS_WITHOUT_STICK,
              "the init waited for a stick that is not there: %s"
              % (waited.group(0) if waited else "no wait shown"))
        check_menu_screen(screen, True)
        for line in check_actions(guest, True):
            print(line)
        power_off(guest)
    finally:
        guest.kill()


def fresh_stick(args):
    stick = os.path.join(args.work, "stick.img")
    shutil.copyfile(os.path.join(args.disk, STICK), stick)
    log = os.path.join(args.work, "ODFLASH.LOG")
    with open(log, "w") as out:
        out.write(LOG_FIXTURE)
    mtools("mcopy", "-i", "%s@@%d" % (stick, FAT_OFFSET), log, "::ODFLASH.LOG")
    return stick


def mtools(*command):
    result = subprocess.run(list(command), capture_output=True, text=True,
                            env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    check(result.returncode == 0, "%s: %s" % (command[0], result.stderr))
    return result.stdout


NOTE = "written before the reboot"


def stick_case(args, media, name):
    stick = fresh_stick(args)
    guest = Guest(qemu(args.memory, media(stick)), os.path.join(args.work, name + ".log"),
                  args.timeout)
    try:
        guest.loader("serial")
        screen = guest.menu()
        print(screen.dump())
        print("menu after %.1f s" % (time.monotonic() - guest.started))
        check_menu_screen(screen, False, LOG_WORDS)
        check("/media/stick" in screen.dump(), "the folder is not the stick:\n" + screen.dump())
        for line in check_actions(guest, False):
            print(line)
        guest.key("s", SHELL_PROMPT, "the shell")
        _, status = shell_run(guest, "echo '%s' > BACKUP/NOTE.TXT" % NOTE)
        check(status == 0, "cannot write on the stick")
        guest.type("exit\r")
        guest.menu()
        guest.key("r", "before the reboot", "the flush before the reboot")
        guest.loader("serial")
        guest.menu()
        guest.key("s", SHELL_PROMPT, "the shell")
        text, status = shell_run(guest, "cat BACKUP/NOTE.TXT")
        check(status == 0 and NOTE in text, "the note did not survive the reboot:\n" + text)
        guest.type("exit\r")
        guest.menu()
        power_off(guest)
    finally:
        guest.kill()
    on_stick = mtools("mtype", "-i", "%s@@%d" % (stick, FAT_OFFSET), "::BACKUP/NOTE.TXT")
    check(NOTE in on_stick, "the note is not in the stick's image")
    print("the note written before the reboot is on the stick, read back at the second boot "
          "and from the image")


def large_image_case(args):
    files = os.path.join(args.work, FILES_DISK)
    shutil.copyfile(os.path.join(args.disk, FILES_DISK), files)
    guest = Guest(qemu(args.memory, cd_media(args.disk) + stick_media(files, "ehci", False)),
                  os.path.join(args.work, "large-image.log"), args.timeout)
    try:
        guest.loader("serial")
        screen = guest.menu()
        check("/media/stick: the USB stick or disk" in screen.dump() and
              LARGE_IMAGE + ".HEX" in screen.dump(),
              "the folder is not on the disk of files:\n" + screen.dump())
        words = "%d banks" % LARGE_BANKS
        started = time.monotonic()
        guest.key("5", "Number or name: ", "the list of images")
        listed_s = time.monotonic() - started
        listing = guest.text()[-3000:]
        check(re.search(re.escape(LARGE_IMAGE) + r"\.HEX +refuses it: a generated sample",
                        listing),
              "the list does not give the large image's verdict:\n" + listing)
        guest.type(LARGE_IMAGE + "\r")
        guest.expect("Enter runs it", "the question before the check of " + LARGE_IMAGE)
        started = time.monotonic()
        guest.type("\r")
        text, match = guest.expect(r"exit status (\d+)\.", "the end of the check of "
                                   + LARGE_IMAGE)
        checked_s = time.monotonic() - started
        verdict = "%s.HEX: odflash refuses it before any erase with code 14 (exit status 241), " \
                  "a generated sample; odflash-sim takes it: %s" % (LARGE_IMAGE, words)
        # Folded between words on the console.
        check(verdict in " ".join(text.split()) and int(match.group(1)) == 1,
              "odflash-image check %s.HEX:\n%s" % (LARGE_IMAGE, text[-2000:]))
        guest.key(" ", re.escape(MENU_PROMPT), "the menu after the check")
        print("menu 5: the list of images in %.1f s, `odflash-image check %s.HEX` in %.1f s: "
              "ended 1, \"%s\"" % (listed_s, LARGE_IMAGE, checked_s, verdict))

        # The same check from the shell, beside that of the one-record image: the memory each
        # held at most (busybox's time: the kernel's figure for the finished process), and the
        # file's size beside the PC's memory.
        guest.key("s", SHELL_PROMPT, "the shell")
        text, _ = shell_run(guest, "for name in %s %s; do time -f \"peak of $name: %%M KB\" "
                            "odflash-image check $name.HEX; done; wc -c <%s.HEX; "
                            "grep MemTotal /proc/meminfo" % (IMAGE, LARGE_IMAGE, LARGE_IMAGE))
        peaks = dict((name, int(kib))
                     for name, kib in re.findall(r"peak of (\w+): (\d+) KB", text))
        sizes = re.search(r"\n(\d+)\s*\nMemTotal: +(\d+) kB", text)
        check(sorted(peaks) == sorted([IMAGE, LARGE_IMAGE]) and sizes and
              verdict in " ".join(text.split()), "the check from the shell:\n" + text)
        file_bytes, memory_kib = int(sizes.group(1)), int(sizes.group(2))
        print("from the shell: %s.HEX (%d bytes, in a PC of %d KB of memory) checked in %d KB at "
              "most, %s.HEX in %d KB" % (LARGE_IMAGE, file_bytes, memory_kib, peaks[LARGE_IMAGE],
                                        IMAGE, peaks[IMAGE]))
        check(file_bytes > memory_kib * 1024, "the PC's memory holds the whole file")
        check(peaks[LARGE_IMAGE] <= peaks[IMAGE] + MOST_MORE_KIB,
              "the check of %d banks held %d KB, that of one record %d KB"
              % (LARGE_BANKS, peaks[LARGE_IMAGE], peaks[IMAGE]))
        guest.type("exit\r")
        guest.menu()
        power_off(guest)
    finally:
        guest.kill()


def too_little_memory(args):
    guest = Guest(qemu(args.memory, cd_media(args.disk)),
                  os.path.join(args.work, "too-little.log"), args.timeout)
    try:
        match = guest.loader("serial")
        check(TOO_LITTLE.search(match.group(0)), "the disk started in %d MB" % args.memory)
        print("%d MB: \"%s\"" % (args.memory, match.group(0)))
    finally:
        guest.kill()


def make_disk(args):
    check(args.programs and args.cache and args.sample_image,
          "make needs --programs, --sample-image and --cache")
    image = os.path.join(args.work, IMAGE + ".HEX")
    with open(image, "w") as out:
        out.write(small_image())
    big = os.path.join(args.work, BIG_IMAGE + ".HEX")
    subprocess.run(args.sample_image.split() + ["--banks", str(BIG_BANKS), big], check=True)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "make-boot-disk.sh")
    subprocess.run(["bash", script, "--programs", args.programs, "--cache", args.cache, image,
                    big, "-o", args.disk], check=True)
    make_files_disk(args)


def make_files_disk(args):
    """A FAT file system on the whole disk, as some USB disks come, with HUGE.HEX on it."""
    large = os.path.join(args.work, LARGE_IMAGE + ".HEX")
    subprocess.run(args.sample_image.split() + ["--banks", str(LARGE_BANKS), large], check=True)
    disk = os.path.join(args.disk, FILES_DISK)
    if os.path.exists(disk):
        os.remove(disk)
    subprocess.run(["mkfs.fat", "-C", "-n", FILES_LABEL, disk, str(FILES_DISK_KIB)], check=True,
                   stdout=subprocess.DEVNULL)
    mtools("mcopy", "-i", disk, large, "::" + LARGE_IMAGE + ".HEX")
    os.remove(large)


def least_memory(args):
    """The least memory in MB with which the CD boots to the menu and every program runs."""
    least = None
    for memory in range(args.to_mb, args.from_mb - 1, -1):
        guest = Guest(qemu(memory, cd_media(args.disk) + usb_controllers()),
                      os.path.join(args.work, "memory-%d.log" % memory), 300)
        try:
            match = guest.loader("serial")
            check(not TOO_LITTLE.search(match.group(0)), match.group(0))
            guest.menu()
            check_actions(guest, True)
            least = memory
            print("%d MB: the menu and every program" % memory)
        except CheckFailed as failure:
            print("%d MB: fails (%s)" % (memory, str(failure).splitlines()[0]))
            break
        finally:
            guest.kill()
    check(least is not None, "does not boot in %d MB" % args.to_mb)
    print("least memory: %d MB" % least)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=["make", "cd", "stick", "cd-and-stick",
                                         "large-image", "too-little-memory",
                                         "least-memory"])
    parser.add_argument("--disk", required=True, help="the folder with the ISO and the image")
    parser.add_argument("--work", required=True)
    parser.add_argument("--programs", help="make: the folder with the i686 programs")
    parser.add_argument("--sample-image", help="make: odflash-sample-image, with its emulator")
    parser.add_argument("--cache", help="make: the folder for the Debian packages")
    parser.add_argument("--memory", type=int, default=32, help="MB")
    parser.add_argument("--controller", choices=["ehci", "uhci"], default="ehci")
    parser.add_argument("--timeout", type=int, default=180, help="seconds for the whole run")
    parser.add_argument("--from", dest="from_mb", type=int, default=8)
    parser.add_argument("--to", dest="to_mb", type=int, default=32)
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
        elif args.case == "large-image":
            large_image_case(args)
        elif args.case == "too-little-memory":
            too_little_memory(args)
        else:
            least_memory(args)
    except (CheckFailed, subprocess.CalledProcessError) as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
