"""Text an uploader chose (the upload's name, its members' names) and the
names of signatures, in every tool's messages on a real terminal, alone and
through a run of KARVEN.EXE: the title, the screen and the cursor stay the
host's, and the text shows as visible escapes.

A host program on a tmux terminal sets the title, then runs one tool after
the other on a hostile name, each behind a line that names the case. The
terminal must end with exactly those lines, the cursor below them, the title
as the host set it; and what the tools wrote holds no control character at
all, so a terminal that reads 8-bit controls is safe too."""
import hashlib
import json
import re
import sys
import time
import unittest
import zipfile
from pathlib import Path

from karven_test import ALL_STEPS_OFF, BIN, SOURCE, TempDirTestCase, Tmux, karven_copy

from recorded_terminal import run_recorded  # noqa: E402

HOST_TITLE = "host title"
END_LINE = "end of runs"

# name: (the bytes, what the terminal shows)
HOSTILE = {
    "OSC title": (b"\x1b]0;OWNED\x07t", "\\x1b]0;OWNED\\x07t"),
    "OSC 8-bit": (b"\x9d0;OWNED\x9ct", "\\x9d0;OWNED\\x9ct"),
    "CSI 7-bit": (b"\x1b[2J\x1b[1;1Hc", "\\x1b[2J\\x1b[1;1Hc"),
    "CSI 8-bit": (b"\x9b2J\x9b1;1Hc", "\\x9b2J\\x9b1;1Hc"),
    "CSI UTF-8": (b"\xc2\x9b2J\xc2\x9b1;1Hc", "\\u009b2J\\u009b1;1Hc"),
    "BEL CR BS": (b"ok\x07\rFAKE\x08\x08\x08\x08b", "ok\\x07\\x0dFAKE\\x08\\x08\\x08\\x08b"),
    "CP437": (b"\xb0\xb1\x9a.", "░▒\\x9a."),
}

EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"

HOST = r"""
import json, os, subprocess, sys, time
runs = json.load(open(sys.argv[1]))
sys.stdout.write("\x1b]2;%s\x07" % sys.argv[3]); sys.stdout.flush()
while not os.path.exists(sys.argv[2]): time.sleep(0.01)
for run in runs:
    sys.stdout.write(run["marker"] + "\n"); sys.stdout.flush()
    subprocess.call([bytes.fromhex(word) for word in run["argv"]], cwd=run["cwd"], env=run["env"],
                    stdin=subprocess.DEVNULL)
sys.stdout.write(sys.argv[4] + "\n"); sys.stdout.flush()
open(sys.argv[2] + ".done", "w").close()
time.sleep(600)
"""


def wait_for(path, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            raise AssertionError(f"{path.name} never appeared")
        time.sleep(0.02)


def spoilt_archive(path, members):
    """A ZIP of members by these names (bytes), each with data that fails its CRC."""
    placeholders = [b"@%d@" % i + b"@" * (len(member) - len(b"@%d@" % i)) for i, member in enumerate(members)]
    with zipfile.ZipFile(path, "w") as z:
        for placeholder in placeholders:
            z.writestr(placeholder.decode(), b"hello world")
    # zipfile writes no name that is not UTF-8: the names' bytes go in
    # afterwards, and the data is spoilt so that each member is named.
    data = path.read_bytes().replace(b"hello world", b"jello world")
    for placeholder, member in zip(placeholders, members):
        data = data.replace(placeholder, member)
    path.write_bytes(data)


class ToolRun:
    """One run of a tool: its command line and the lines it writes."""

    def __init__(self, argv, lines, cwd, env=None):
        self.argv, self.lines, self.cwd, self.env = argv, lines, cwd, env or {"PATH": "/usr/bin:/bin"}


class HostileNamesOnTerminal(TempDirTestCase):
    def on_terminal(self, runs):
        """Runs every ToolRun on one terminal; returns (screen rows, cursor, title, bytes written)."""
        term = Tmux(columns=120, rows=60)  # room for every line: nothing scrolls away
        self.addCleanup(term.kill)
        plan, go, recording = self.dir / "plan.json", self.dir / "go", self.dir / "drawn.bin"
        plan.write_text(json.dumps([{"marker": f"case {i}", "argv": [bytes(word).hex() for word in run.argv],
                                     "cwd": str(run.cwd), "env": run.env} for i, run in enumerate(runs)]))
        term.tmux("new-session", "-d", "-x", str(term.columns), "-y", str(term.rows),
                  sys.executable, "-c", HOST, str(plan), str(go), HOST_TITLE, END_LINE)
        term.tmux("set-option", "-g", "status", "off")
        term.wait_for("")
        time.sleep(0.2)
        term.tmux("pipe-pane", "-o", f"cat >> '{recording}'")
        go.touch()
        wait_for(self.dir / "go.done")
        term.wait_for(END_LINE)
        rows = term.capture().rstrip("\n").split("\n")
        title = term.tmux("display-message", "-p", "#{pane_title}").stdout.rstrip("\n")
        time.sleep(0.2)
        return rows, term.cursor(), title, recording.read_bytes()

    def check(self, runs):
        rows, cursor, title, drawn = self.on_terminal(runs)
        expected = [line for i, run in enumerate(runs) for line in [f"case {i}", *run.lines]] + [END_LINE]
        self.assertEqual(rows, expected)
        self.assertEqual(cursor, (0, len(expected)))
        self.assertEqual(title, HOST_TITLE)
        text = drawn.decode("utf-8")  # well-formed, or this fails
        controls = sorted({c for c in text if (ord(c) < 0x20 and c not in "\r\n") or 0x7F <= ord(c) <= 0x9F})
        self.assertEqual(controls, [])

    def folder(self, name):
        path = self.dir / name
        path.mkdir()
        return path

    def test_scanner_finding_lines(self):
        runs = []
        for i, (name, (raw, shown)) in enumerate(HOSTILE.items()):
            work = self.folder(f"scan{i}")
            (work / (raw + b".com").decode("utf-8", "surrogateescape")).write_bytes(EICAR)
            runs.append(ToolRun([BIN / "SCAN.EXE", b"*.*"], [f"{shown}.com: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND",
                                                            "Files scanned: 1, infected: 1, not scanned: 0."],
                                work, {"PATH": "/usr/bin:/bin",
                                       "KARVEN_SIGNATURES": str(SOURCE / "tools" / "scan" / "testdb")}))
        self.check(runs)

    def test_scanner_signature_names(self):
        """A database's names, as a sysop may fetch one. libclamav itself
        aborts on names that are not UTF-8, so only those that are are tried."""
        runs = []
        for i, (name, (raw, shown)) in enumerate(HOSTILE.items()):
            try:
                raw.decode("utf-8")
            except UnicodeDecodeError:
                continue
            work, signatures = self.folder(f"found{i}"), self.folder(f"signatures{i}")
            sample = b"harmless bytes %d\n" % i
            (work / "SAMPLE.TXT").write_bytes(sample)
            (signatures / "names.hdb").write_bytes(b"%s:%d:%s\n" % (hashlib.md5(sample).hexdigest().encode(),
                                                                     len(sample), raw))
            runs.append(ToolRun([BIN / "SCAN.EXE", b"*.*"], [f"SAMPLE.TXT: {shown}.UNOFFICIAL FOUND",
                                                            "Files scanned: 1, infected: 1, not scanned: 0."],
                                work, {"PATH": "/usr/bin:/bin", "KARVEN_SIGNATURES": str(signatures)}))
        self.check(runs)

    def test_extractor_lines_name_members_and_the_archive(self):
        runs = []
        for i, (name, (raw, shown)) in enumerate(HOSTILE.items()):
            work = self.folder(f"unzip{i}")
            spoilt_archive(work / "UPLOAD.ZIP", [raw + b".txt"])
            member_line = f"karvunzip: {shown}.txt: CRC error"
            runs.append(ToolRun([BIN / "karvunzip", b"UPLOAD.ZIP", b"-t"], [member_line], work))
            runs.append(ToolRun([BIN / "karvunzip", b"UPLOAD.ZIP", b"-o", b"."], [member_line], work))
            runs.append(ToolRun([BIN / "karvunzip", raw + b".ZIP", b"-t"],
                                [f"karvunzip: cannot open {shown}.ZIP: No such file or directory"], work))
        self.check(runs)

    def test_archiver_lines_name_the_upload(self):
        work = self.folder("zip")
        runs = []
        for name, (raw, shown) in HOSTILE.items():
            runs.append(ToolRun([BIN / "karvzip", raw + b".ZIP", b"-d", b"*.BAK"],
                                [f"karvzip: cannot open {shown}.ZIP: No such file or directory"], work))
            runs.append(ToolRun([BIN / "karvzip", b"MISSING.ZIP", raw],
                                [f"karvzip: cannot open {shown}: No such file or directory"], work))
        self.check(runs)

    def test_host_wrapper_names_the_upload(self):
        work = self.folder("host")
        runs = [ToolRun([BIN / "karven-upload", str(work).encode() + b"/" + raw + b".ZIP"],
                        [f"karven-upload: {work}/{shown}.ZIP: No such file or directory"], work)
                for raw, shown in HOSTILE.values()]
        self.check(runs)


class HostileNamesThroughTheProcessor(TempDirTestCase):
    """The extractor's lines reach the sysop's terminal through a whole run
    of KARVEN.EXE, over its frame."""

    def test_integrity_test_lines(self):
        members = [raw + b".txt" for raw, _ in HOSTILE.values()]
        spoilt_archive(self.dir / "UPLOAD.ZIP", members)
        karven = karven_copy(self.dir, **{**ALL_STEPS_OFF, "testIntegrity": 1, "zipPath": BIN / "karvzip",
                                          "unzipPath": BIN / "karvunzip"})
        run = run_recorded([karven, "ZIP", "UPLOAD.ZIP", self.dir, "AREA.DIR"], cwd=self.dir)
        self.assertNotEqual(run.status, 0)
        self.assertEqual(re.findall(rb"karvunzip: [^\r\n]*", run.drawn),
                         [f"karvunzip: {shown}.txt: CRC error".encode() for _, shown in HOSTILE.values()])
        for raw, _ in HOSTILE.values():
            self.assertNotIn(raw, run.drawn)
        text = run.drawn.decode("utf-8")  # well-formed, or this fails
        self.assertEqual(sorted({c for c in text if 0x80 <= ord(c) <= 0x9F}), [])
        self.assertNotIn("\x1b]", text)  # the processor itself never sets the title


if __name__ == "__main__":
    unittest.main()
