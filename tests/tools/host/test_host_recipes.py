"""The recipes of docs/hosts.md, run as the hosts run them, on the names their
callers may give. Each host is emulated as its source does it, the places
cited: WWIV 5 (wwivbbs/wwiv) runs its upload event through bash and judges
the upload by its file's presence; Synchronet (SynchronetBBS/sbbs) cuts its
tester's command line at every space and judges by the status."""
import re
import shutil
import subprocess
import sys
import unittest

from karven_test import BIN, SCAN_ENV, SOURCE, TempDirTestCase, karven_copy, zip_bytes

HOSTS_DOC = SOURCE / "docs" / "hosts.md"
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
CLEAN = zip_bytes({"README.TXT": "hi"})
INFECTED = zip_bytes({"README.TXT": "hi", "EICAR.COM": EICAR})
NAME_MAX = 255

# Names an uploader would try on a host that splits or re-reads its command
# line: each host lets some of them through (below), and those must reach
# KARVEN as the one file that was uploaded.
HOSTILE_NAMES = [
    "TWO WORDS.ZIP", "EVIL.ZIP X", "A  B.ZIP", "x -rf.zip", "a -- -k x.zip", "-rf.zip",
    "it's.zip", 'say "hi".zip', "a;touch pwned.zip", "$(touch${IFS}pwned).zip", "`touch pwned`.zip",
    "$(touch pwned).zip", "x&&touch${IFS}pwned.zip", "*.zip", "100%.zip",
]


def recipe(start):
    """The configuration line of the doc that starts so, without its key."""
    for line in HOSTS_DOC.read_text().splitlines():
        if line.strip().startswith(start):
            return line.strip()[len(start):].strip()
    raise AssertionError(f"no line starting {start!r} in {HOSTS_DOC}")


class RecipeCase(TempDirTestCase):
    ROOT = None  # where the doc puts the board
    NODE = None  # the doc's board folder of node 1, inside ROOT
    COMMAND = None  # how the doc's configuration line starts

    def setUp(self):
        super().setUp()
        self.root = self.dir / "root"
        node = self.root / self.NODE
        node.mkdir(parents=True)
        for name in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD"):
            shutil.copy(SOURCE / "sample" / name, node / name)
        karven_copy(node.parent, zipPath=BIN / "karvzip", unzipPath=BIN / "karvunzip", deleteBad=0,
                    deleteInfected=0)
        self.area = self.root / "files"
        self.area.mkdir()
        self.quarantine = self.root / "quarantine"  # the run makes it
        self.host_folder = self.dir / "host"  # where the host runs it, shared by every node
        self.host_folder.mkdir()

    def on_this_machine(self, text):
        """A path or command of the doc's board, made a path of this test's."""
        return text.replace("/usr/bin/karven-upload", str(BIN / "karven-upload")).replace(self.ROOT, str(self.root))

    def upload(self, name, content):
        (self.area / name).write_bytes(content)
        return f"{self.ROOT}/files/{name}"

    def kill_karven_with_a_signal(self):
        stand_in = (self.root / self.NODE).parent / "KARVEN.EXE"
        stand_in.write_text(f"#!{sys.executable}\nimport os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n")
        stand_in.chmod(0o755)

    def assert_nothing_ran(self):
        """No name's text was run as a command, wherever it would have run."""
        self.assertEqual([p for p in self.dir.rglob("pwned")], [])

    def assert_each_name_checked_as_sent(self):
        """Every name the host takes: the clean upload listed, the infected one
        not listed and in the quarantine, under its own name."""
        taken = []
        for name in HOSTILE_NAMES:
            if not self.accepts(name):
                continue
            taken.append(name)
            for content in (CLEAN, INFECTED):
                with self.subTest(name=name, clean=content is CLEAN):
                    self.assertEqual(self.host_runs(name, content), content is CLEAN)
                    self.assertEqual((self.quarantine / name).exists(), content is INFECTED)
                    (self.area / name).unlink(missing_ok=True)
        self.assert_nothing_ran()
        return taken


class Wwiv(RecipeCase):
    ROOT = "/srv/bbs"
    NODE = "karven/node1"

    @staticmethod
    def accepts(name):
        """okfn() (bbs/xfer.cpp:87-117), which every caller's upload passes."""
        return bool(name) and name[0] not in "- .@" and not any(
            c in " /\\:><|+,;^\"'`" or ord(c) > 126 for c in name)

    def upload_cmd(self):
        """wwiv.ini's value: a ";" starts a comment, a value in double quotes
        loses them (core/inifile.cpp:91-110)."""
        value = recipe("UPLOAD_CMD =").split(";")[0].strip()
        return value[1:-1] if len(value) >= 2 and value[0] == value[-1] == '"' else value

    def host_runs(self, name, content):
        """check_ul_event() (bbs/xfer.cpp:62-81): the placeholders stuffed in
        as they are (bbs/stuffin.cpp:51-126), the line run by /bin/bash -c
        (bbs/exec_unix.cpp:52, 233) in the BBS folder, the status ignored; the
        upload counts when its file is still there."""
        self.upload(name, content)
        values = {"1": f"{self.ROOT}/temp/chain.txt", "2": f"{self.ROOT}/files/", "3": name, "4": "0", "N": "1", "%": "%"}
        line = re.sub(r"%(.)", lambda m: values.get(m.group(1).upper(), ""), self.upload_cmd())
        subprocess.run(["/bin/bash", "-c", self.on_this_machine(line)], cwd=self.host_folder, env=SCAN_ENV,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                       start_new_session=True)
        return (self.area / name).exists()

    def test_each_name_wwiv_takes_is_checked_as_sent(self):
        taken = self.assert_each_name_checked_as_sent()
        self.assertIn("$(touch${IFS}pwned).zip", taken)
        self.assertIn("x&&touch${IFS}pwned.zip", taken)

    def test_damaged_and_bare_uploads_are_listed_only_when_clean(self):
        for name, content, listed in (("DAMAGED.ZIP", b"PK\x03\x04 damaged", False), ("EICAR.COM", EICAR, False),
                                      ("README", b"text", True)):
            with self.subTest(name=name):
                self.assertEqual(self.host_runs(name, content), listed)
                self.assertEqual((self.quarantine / name).exists(), not listed)

    def test_a_killed_karven_is_not_listed(self):
        self.kill_karven_with_a_signal()
        self.assertFalse(self.host_runs("CLEAN.ZIP", CLEAN))
        self.assertTrue((self.quarantine / "CLEAN.ZIP").exists())


# Synchronet's limits (src/sbbs3/sbbsdefs.h:88-89, sbbs.h:871, xtrn.cpp:991).
LEN_CMD = 100  # a tester's command is kept in ftest_t.cmd[LEN_CMD + 1]
LEN_DIR = 100  # a file area's path
CMDSTR_MAX = 511  # cmdstr() writes at most this much of the expanded line
MAX_ARGS = 1000
ILLEGAL_FILENAME_CHARS = '\\/|<>:";,%?*'  # sbbsdefs.h:53


class Synchronet(RecipeCase):
    ROOT = "/sbbs"
    NODE = "karven/1"

    @staticmethod
    def accepts(name, filename_maxlen=64):
        """checkfname() (file.cpp:142-150): illegal_filename()
        (filedat.c:1412-1441) and allowed_filename() with spaces allowed, the
        stock settings (filedat.c:1447-1466)."""
        illegal = (not name or any(c in ILLEGAL_FILENAME_CHARS for c in name) or ".." in name
                   or name[0] in "-. " or name[-1] in ". " or any(ord(c) < 32 or ord(c) == 127 for c in name))
        return not illegal and len(name) <= filename_maxlen and all(" " <= c <= "\x7f" for c in name)

    @staticmethod
    def cmdstr(command, fpath):
        """sbbs_t::cmdstr() (xtrn.cpp:2180-2410) for what a tester uses: %F the
        path as it is, %f in double quotes when it holds a space
        (QUOTED_STRING, xtrn.cpp:2166-2175), %# the node, %% a percent sign;
        the line ends at CMDSTR_MAX."""
        def one(match):
            letter = match.group(1)
            if letter in "Ff":
                return f'"{fpath}"' if letter == "f" and " " in fpath else fpath
            return {"#": "1", "%": "%"}[letter]
        return re.sub(r"%(.)", one, command)[:CMDSTR_MAX]

    def words(self, line):
        """external() (xtrn.cpp:1857-1870): a line holding one of < > | ; " goes
        to sh -c; any other is cut at every single space, up to MAX_ARGS words."""
        if any(c in line for c in '<>|;"'):
            return ["/bin/sh", "-c", line]
        words = [""]
        for c in line:
            if c == " " and len(words) < MAX_ARGS:
                words.append("")
            else:
                words[-1] += c
        return words

    def host_runs(self, name, content, command=None):
        """uploadfile() (upload.cpp:53-84): the area's path and the name
        (getfilepath(), filedat.c:639-651), the tester's command as loaded
        (scfglib2.c:194, cut to LEN_CMD), run in sbbs's own folder; the
        exit status is WEXITSTATUS, so a death by a signal reads as 0
        (xtrn.cpp:2161); anything else removes the upload."""
        fpath = self.upload(name, content)
        line = self.cmdstr((command or recipe("cmd="))[:LEN_CMD], fpath)
        argv = [self.on_this_machine(w) if w.startswith(("/usr/bin/", self.ROOT)) else w for w in self.words(line)]
        ended = subprocess.run(argv, cwd=self.host_folder, env=SCAN_ENV, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                               start_new_session=True)
        status = max(ended.returncode, 0)
        if status != 0:
            (self.area / name).unlink(missing_ok=True)
        return status == 0 and (self.area / name).exists()

    def test_the_tester_is_native_and_runs_no_shell(self):
        self.assertEqual(recipe("ex_mode="), "0x4000")  # XTRN_NATIVE, not EX_SH (sbbsdefs.h:409, 763)
        self.assertFalse(set(recipe("cmd=")) & set('<>|;"'))

    def test_each_name_synchronet_takes_is_checked_as_sent(self):
        taken = self.assert_each_name_checked_as_sent()
        self.assertTrue({"TWO WORDS.ZIP", "EVIL.ZIP X", "A  B.ZIP", "it's.zip", "`touch pwned`.zip",
                         "$(touch pwned).zip", "a -- -k x.zip"} <= set(taken), taken)

    def test_a_name_that_splits_into_a_listed_upload_checks_the_one_sent(self):
        self.assertTrue(self.host_runs("EVIL.ZIP", CLEAN))
        listed = (self.area / "EVIL.ZIP").read_bytes()  # with its comment, marker and ad
        self.assertFalse(self.host_runs("EVIL.ZIP X", INFECTED))
        self.assertEqual((self.area / "EVIL.ZIP").read_bytes(), listed)
        self.assertEqual((self.quarantine / "EVIL.ZIP X").read_bytes(), INFECTED)

    def test_the_longest_path_is_never_cut(self):
        # The longest line: the command as kept, the node's digits, the
        # longest area path and the longest name a file system takes.
        command = recipe("cmd=")
        self.assertLessEqual(len(command), LEN_CMD)
        self.assertLessEqual(len(command) - len("%#%F") + len("250") + LEN_DIR + NAME_MAX, CMDSTR_MAX)
        # A sysop may allow names up to the file system's longest.
        stem = ("LONG NAME " * 26)[:NAME_MAX - len(".ZIP")]
        name = stem + ".ZIP"
        self.assertTrue(self.accepts(name, filename_maxlen=NAME_MAX))
        self.assertTrue(self.host_runs(name, CLEAN))
        self.assertFalse(self.host_runs(name, INFECTED))
        self.assertTrue((self.quarantine / name).exists())

    def test_a_killed_karven_is_not_listed(self):
        self.kill_karven_with_a_signal()
        self.assertFalse(self.host_runs("CLEAN.ZIP", CLEAN))
        self.assertTrue((self.quarantine / "CLEAN.ZIP").exists())

    def test_a_name_split_without_path_words_fails_closed(self):
        # The recipe as it was, with "--" for "-w": the name reaches
        # karven-upload in words, and no word is taken for the upload.
        old = recipe("cmd=").replace(" -w %F", " -- %F")
        self.assertTrue(self.host_runs("EVIL.ZIP", CLEAN))
        listed = (self.area / "EVIL.ZIP").read_bytes()
        self.assertFalse(self.host_runs("EVIL.ZIP X", INFECTED, command=old))
        self.assertFalse(self.host_runs("EVIL.ZIP X", CLEAN, command=old))
        self.assertEqual((self.area / "EVIL.ZIP").read_bytes(), listed)


if __name__ == "__main__":
    unittest.main()
