"""The recipes of docs/hosts.md, run as the hosts run them: WWIV's upload
event (bash -c in the BBS folder, the status ignored, the upload judged by
its file's presence) and Synchronet's testable files (split on spaces, the
upload deleted on a status other than 0, a death by a signal read as 0)."""
import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from karven_test import BIN, SCAN_ENV, SOURCE, TempDirTestCase, karven_copy, zip_bytes

HOSTS_DOC = SOURCE / "docs" / "hosts.md"
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def recipe(start):
    """The configuration line of the doc that starts so, without its key."""
    for line in HOSTS_DOC.read_text().splitlines():
        if line.strip().startswith(start):
            return line.strip()[len(start):].strip()
    raise AssertionError(f"no line starting {start!r} in {HOSTS_DOC}")


def expand(command, values):
    """%-placeholders as both hosts expand them: %X, and %% for a percent sign."""
    return re.sub(r"%(.)", lambda m: "%" if m.group(1) == "%" else values[m.group(1).upper()], command)


class RecipeCase(TempDirTestCase):
    root_name = None  # where the doc puts the board: /srv/bbs or /sbbs

    def setUp(self):
        super().setUp()
        self.root = self.dir / "root"
        self.karven_folder = self.root / "karven"
        self.node = self.karven_folder / "node1"
        self.node.mkdir(parents=True)
        (self.root / "quarantine").mkdir()
        for name in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD"):
            shutil.copy(SOURCE / "sample" / name, self.node / name)
        karven_copy(self.karven_folder, zipPath=BIN / "karvzip", unzipPath=BIN / "karvunzip", deleteBad=0,
                    deleteInfected=0)
        self.area = self.dir / "files" / "area1"
        self.area.mkdir(parents=True)
        self.host_folder = self.dir / "host"  # shared by every node
        self.host_folder.mkdir()

    def configured(self, command):
        return command.replace("/usr/bin/karven-upload", str(BIN / "karven-upload")) \
                      .replace(self.root_name, str(self.root))

    def upload(self, name, content):
        path = self.area / name
        path.write_bytes(content)
        return path

    def kill_karven_with_a_signal(self):
        stand_in = self.karven_folder / "KARVEN.EXE"
        stand_in.write_text(f"#!{sys.executable}\nimport os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n")
        stand_in.chmod(0o755)

    def assert_outcomes(self, listed_by_host):
        clean, damaged = zip_bytes({"README.TXT": "hi"}), b"PK\x03\x04 damaged"
        infected = zip_bytes({"README.TXT": "hi", "EICAR.COM": EICAR})
        for name, content, listed in (("CLEAN.ZIP", clean, True), ("DAMAGED.ZIP", damaged, False),
                                      ("INFECTED.ZIP", infected, False), ("EICAR.COM", EICAR, False)):
            with self.subTest(name=name):
                upload = self.upload(name, content)
                self.assertEqual(listed_by_host(upload), listed)
                self.assertEqual((self.root / "quarantine" / name).exists(), not listed)


class Wwiv(RecipeCase):
    root_name = "/srv/bbs"

    def run_upload_event(self, upload):
        """check_ul_event: bash -c in the BBS folder; only the file's presence counts."""
        command = expand(self.configured(recipe("UPLOAD_CMD =")),
                         {"1": str(self.dir / "chain.txt"), "2": str(self.area) + "/", "3": upload.name,
                          "4": "0", "N": "1"})
        subprocess.run(["/bin/bash", "-c", command], cwd=self.host_folder, env=SCAN_ENV, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, start_new_session=True)
        return upload.exists()

    def test_only_what_passed_is_listed(self):
        self.assert_outcomes(self.run_upload_event)

    def test_a_name_bash_would_expand_stays_a_name(self):
        # WWIV allows $ ( ) in names, but neither ' nor spaces.
        mark = self.host_folder / "pwned"
        upload = self.upload("$(touch${IFS}pwned).ZIP", b"damaged")
        self.assertFalse(self.run_upload_event(upload))
        self.assertFalse(mark.exists())
        self.assertTrue((self.root / "quarantine" / upload.name).exists())

    def test_a_killed_karven_is_not_listed(self):
        self.kill_karven_with_a_signal()
        self.assertFalse(self.run_upload_event(self.upload("CLEAN.ZIP", b"PK")))


class Synchronet(RecipeCase):
    root_name = "/sbbs"

    def run_tester(self, upload):
        """uploadfile and external(): split on spaces unless a shell character
        is there, WEXITSTATUS of whatever ended it, the upload removed when
        that is not 0."""
        command = expand(self.configured(recipe("cmd=")), {"F": str(upload), "#": "1"})
        self.assertEqual(set(command) & set('<>|;"'), set(), "the recipe would run a shell")
        ended = subprocess.run(command.split(" "), cwd=self.host_folder, env=SCAN_ENV,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=60, start_new_session=True)
        status = ended.returncode if ended.returncode >= 0 else 0  # a signal reads as 0
        if status != 0:
            upload.unlink(missing_ok=True)
        return status == 0 and upload.exists()

    def test_only_what_passed_is_listed(self):
        self.assert_outcomes(self.run_tester)

    def test_a_killed_karven_is_not_listed(self):
        self.kill_karven_with_a_signal()
        upload = self.upload("CLEAN.ZIP", b"PK")
        self.assertFalse(self.run_tester(upload))
        self.assertTrue((self.root / "quarantine" / "CLEAN.ZIP.why").exists())

    def test_a_name_split_at_a_space_fails_closed(self):
        self.assertFalse(self.run_tester(self.upload("TWO WORDS.ZIP", zip_bytes({"A.TXT": "a"}))))


if __name__ == "__main__":
    unittest.main()
