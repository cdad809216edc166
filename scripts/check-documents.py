#!/usr/bin/env python3
"""Holds the documents to the tree and to the programs.

    check-documents.py links DOC...
        Every relative link and picture names a file that is there, and a #heading that is in
        it; no document has two sections of one title; each guide under docs/ opens, below its
        title, with the line that says who it is for ("For ...").

        The README's list of Debian packages, and the table of them in docs/development.md,
        name exactly the packages scripts/setup-debian.sh installs.

    check-documents.py recipes --build DIR DOC...
        Runs the command blocks of each document as written, in a temporary folder of its own in
        which build/ is the build folder DIR (its sample images copied, since each run writes
        its log beside the image), one block after another in one shell, so that the blocks of a
        document carry on from each other as a reader's commands do:

        ```sh           run; each command must end with the status its comment states
                        ("# exit N"), else 0
        ```sh real-pc   for a real PC (root, the IDE ports), not run: every line must parse,
                        and each program it starts must be built here (or, for the machine's own
                        commands, be on this machine)
        ```sh long      a build, the whole test run, the boot disk: checked as real-pc ones are

Ends with status 1 if anything does not hold, naming the document and line.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*$")
FENCE = re.compile(r"^```(.*)$")
EXPECTED_STATUS = re.compile(r"#\s*exit\s+(\d+)\b")
PROJECT_PROGRAM = re.compile(r"^odflash(-[a-z-]+)?$")
SHELL_WORDS = {"cd", "export", "set", "echo", "wait", "kill", "sleep", "test", "true", "false",
               "[", "(", ")", "{", "}", "!"}

problems = []


def problem(where, text):
    problems.append("%s: %s" % (where, text))


def slug(title):
    """The anchor GitHub and most renderers give a heading."""
    text = re.sub(r"[`*_]", "", title.lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(path):
    found = []
    in_fence = False
    with open(path, encoding="utf-8") as document:
        for number, line in enumerate(document, 1):
            if FENCE.match(line.strip()):
                in_fence = not in_fence
            elif not in_fence and HEADING.match(line):
                found.append((number, HEADING.match(line).group(2)))
    return found


def check_links(paths):
    for path in paths:
        base = os.path.dirname(path)
        titles = headings(path)
        seen = {}
        for number, title in titles:
            if title in seen:
                problem("%s:%d" % (path, number),
                        'a second section "%s" (the first at line %d)' % (title, seen[title]))
            seen.setdefault(title, number)
        in_fence = False
        links = 0
        with open(path, encoding="utf-8") as document:
            lines = document.readlines()
        for number, line in enumerate(lines, 1):
            if FENCE.match(line.strip()):
                in_fence = not in_fence
                continue
            if in_fence:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # a web address: not the tree's to check
                links += 1
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(base, file_part)) if file_part else path
                if not os.path.exists(linked):
                    problem("%s:%d" % (path, number), "links to %s, which is not there" % target)
                elif anchor and linked.endswith(".md"):
                    if anchor not in {slug(title) for _, title in headings(linked)}:
                        problem("%s:%d" % (path, number),
                                "links to #%s, which is no heading of %s" % (anchor, linked))
        if os.path.basename(os.path.dirname(os.path.abspath(path))) == "docs":
            body = [line for line in lines[1:] if line.strip()]
            if not body or not body[0].startswith("For "):
                problem(path, 'does not open with whom it is for ("For ...")')
        print("%s: %d links and pictures, each there; %d sections, no title twice"
              % (path, links, len(titles)))


def setup_packages(source):
    with open(os.path.join(source, "scripts", "setup-debian.sh"), encoding="utf-8") as script:
        text = script.read()
    listing = re.search(r"^PACKAGES=\((.*?)^\)", text, re.M | re.S).group(1)
    return set(re.sub(r"#.*", "", listing).split())


def check_package_lists(paths, source):
    installed = setup_packages(source)
    for path in paths:
        with open(path, encoding="utf-8") as document:
            text = document.read()
        if os.path.basename(path) == "README.md":
            sentence = re.search(r"Debian packages the build and the tests use[^:]*:(.*?)\.\s",
                                 text, re.S)
            if not sentence:
                continue
            named = {word.strip() for word in re.sub(r"\s+", " ", sentence.group(1)).split(",")}
        elif os.path.basename(path) == "development.md":
            section = text.split("## The Debian packages", 1)
            if len(section) < 2:
                continue
            named = set()
            for row in re.findall(r"^\| ([a-z0-9][^|]*) \|", section[1], re.M):
                if row.strip() != "packages":  # the heading row
                    named |= {word.strip() for word in row.split(",")}
        else:
            continue
        for package in sorted(installed - named):
            problem(path, "does not name %s, which scripts/setup-debian.sh installs" % package)
        for package in sorted(named - installed):
            problem(path, "names %s, which scripts/setup-debian.sh does not install" % package)
        print("%s: names the %d packages scripts/setup-debian.sh installs"
              % (path, len(installed)))


def command_blocks(path):
    """(kind, [(line number, command)]) for every sh block; continued lines joined."""
    blocks = []
    kind = None
    commands = []
    pending = ""
    pending_line = 0
    with open(path, encoding="utf-8") as document:
        for number, raw in enumerate(document, 1):
            line = raw.rstrip("\n")
            fence = FENCE.match(line.strip())
            if fence and kind is None:
                words = fence.group(1).split()
                kind = "other" if not words or words[0] != "sh" else (
                    words[1] if len(words) > 1 else "run")
                commands = []
                continue
            if fence:
                if kind != "other":
                    blocks.append((kind, commands))
                kind = None
                continue
            if kind in (None, "other"):
                continue
            text = line.strip()
            if not pending and (not text or text.startswith("#")):
                continue
            if not pending:
                pending_line = number
            if text.endswith("\\"):
                pending += text[:-1] + " "
                continue
            commands.append((pending_line, pending + text))
            pending = ""
    return blocks


def programs_started(command):
    """The first word of each simple command on the line, past sudo and assignments."""
    started = []
    lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    at_start = True
    words = list(lexer)
    index = 0
    while index < len(words):
        word = words[index]
        if word in ("&&", "||", ";", "|", "&", "(", ")"):
            at_start = True
        elif at_start:
            if word == "sudo" or re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word):
                pass
            else:
                following = words[index + 1] if index + 1 < len(words) else ""
                started.append((word, following))
                at_start = False
        index += 1
    return started


def built_program(build, name):
    for folder, _, files in os.walk(os.path.join(build, "tools")):
        if name in files and os.access(os.path.join(folder, name), os.X_OK):
            return True
    return False


def check_not_run(where, command, build, source):
    syntax = subprocess.run(["bash", "-n", "-c", command], capture_output=True, text=True)
    if syntax.returncode != 0:
        problem(where, "does not parse: %s" % syntax.stderr.strip())
        return
    for program, argument in programs_started(command):
        if program in SHELL_WORDS:
            continue
        if PROJECT_PROGRAM.match(program):
            if not built_program(build, program):
                problem(where, "%s is no program of this build" % program)
        elif program in ("bash", "python3") and argument.endswith((".sh", ".py")):
            script = os.path.join(source, argument)
            if not os.path.isfile(script):
                problem(where, "%s is not there" % argument)
            elif program == "bash" and subprocess.run(["bash", "-n", script]).returncode != 0:
                problem(where, "%s does not parse" % argument)
        elif shutil.which(program) is None:
            problem(where, "%s is not on this machine" % program)


def check_recipes(paths, build, source):
    build = os.path.abspath(build)
    for path in paths:
        blocks = command_blocks(path)
        # build/ holds the build's folders, but its samples are copies: a run writes its log
        # beside the image, and that must stay in this temporary folder.
        script = ["cd \"$1\"", "mkdir build",
                  "for entry in %s/*; do ln -s \"$entry\" build/; done" % shlex.quote(build),
                  "rm build/samples && mkdir build/samples",
                  "cp %s/samples/*.HEX build/samples/" % shlex.quote(build),
                  "failed=0"]
        run = checked = 0
        for kind, commands in blocks:
            for number, command in commands:
                where = "%s:%d" % (path, number)
                if kind == "run":
                    expected = EXPECTED_STATUS.search(command)
                    status = int(expected.group(1)) if expected else 0
                    script += [
                        "echo %s >>log" % shlex.quote("$ " + command),
                        "{",
                        command,
                        "} >>log 2>&1 </dev/null",
                        "status=$?",
                        "if [ $status -ne %d ]; then" % status,
                        "  echo %s\" ended with $status; the document says %d\"; failed=1"
                        % (shlex.quote(where + ": `" + command + "`"), status),
                        "fi",
                    ]
                    run += 1
                elif kind in ("real-pc", "long"):
                    check_not_run(where, command, build, source)
                    checked += 1
                else:
                    problem(where, "a block of an unknown kind, sh %s" % kind)
        script.append("exit $failed")
        with tempfile.TemporaryDirectory(prefix="odflash-doc-") as folder:
            result = subprocess.run(["bash", "-c", "\n".join(script), "recipe", folder],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                for line in result.stdout.splitlines():
                    problem(path, line)
                log = os.path.join(folder, "log")
                if os.path.exists(log):
                    with open(log, encoding="utf-8", errors="replace") as text:
                        tail = text.read()[-3000:]
                    problems.append("%s: the end of the run's output:\n%s" % (path, tail))
        print("%s: %d commands run as written, %d checked without running (a real PC, or long)"
              % (path, run, checked))


def main(arguments):
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(arguments) >= 2 and arguments[0] == "links":
        check_links(arguments[1:])
        check_package_lists(arguments[1:], source)
    elif len(arguments) >= 4 and arguments[0] == "recipes" and arguments[1] == "--build":
        check_recipes(arguments[3:], arguments[2], source)
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for line in problems:
        print(line, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
