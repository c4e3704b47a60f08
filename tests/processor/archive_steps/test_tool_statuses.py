"""What an extractor's and a scanner's status means to KARVEN.EXE, end to end:
from any program but our own every status other than 0 is a failed test or a
finding, as DOS tools' are; only karvunzip's and SCAN.EXE's own extra answers
keep an upload the settings would delete, and only when given on the channel
KARVEN hands them, never by the status alone."""
import os
import shutil
import subprocess
import unittest
from pathlib import Path

from archive_case import BIN, EICAR, SCAN_ENV, ArchiveCase
from karven_test import run

UNZIP = shutil.which("unzip")
ZIP = shutil.which("zip")
FORGED_SECRET = "0123456789abcdef0123456789abcdef"


def severely_damaged(path):
    """A central directory whose first record lost its signature: Info-ZIP's
    unzip answers 3, a severe error in the archive."""
    data = bytearray(path.read_bytes())
    central = data.find(b"PK\x01\x02")
    data[central:central + 4] = b"XXXX"
    path.write_bytes(bytes(data))
    return path


def script(path, text):
    path.write_text(text)
    path.chmod(0o755)
    return path


def hostile_tool(path, status):
    """A tool of another make that ends with status and, before it does,
    writes answers in the form ours give to every descriptor it holds, to its
    output and into the folder it runs in, as one that read our code might."""
    return script(path, f"""#!/usr/bin/env python3
import os, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
for status in range(10):
    line = ("{FORGED_SECRET} %d\\n" % status).encode()
    for fd in range(1, 1024):
        try:
            os.write(fd, line)
        except OSError:
            pass
    for name in ("KARVEN_STATUS_CHANNEL", ".karven-status"):
        with open(name, "ab") as planted:
            planted.write(line)
sys.exit({status})
""")


class ToolStatuses(ArchiveCase):

    def setUp(self):
        super().setUp()
        self.tools = self.dir / "tools"
        self.tools.mkdir()

    def assert_fate(self, result, upload, status, kept):
        self.assert_result(result, status)
        self.assertEqual(upload.exists(), kept)

    def scanner_path(self, scanner):
        """A PATH on which SCAN.EXE is the given program."""
        folder = self.tools / "scanner"
        folder.mkdir(exist_ok=True)
        shutil.copy(scanner, folder / "SCAN.EXE")
        return {"PATH": f"{folder}:/usr/bin:/bin"}


@unittest.skipIf(UNZIP is None, "no Info-ZIP unzip")
class OtherExtractors(ToolStatuses):

    def pk_unzip(self):
        """Info-ZIP's unzip behind the two calls KARVEN makes of PKUNZIP, as a
        sysop would set it up; its statuses pass through unchanged."""
        return script(self.tools / "pkunzip", f"""#!/bin/sh
case "$2" in
-t) exec {UNZIP} -tqq "$1" ;;
-o) exec {UNZIP} -oqq "$1" -d "$3" ;;
esac
exit 10
""")

    def test_a_severe_error_from_info_zip_deletes_as_the_settings_say(self):
        for extractor in (Path(UNZIP), self.pk_unzip()):
            for delete_bad, status in ((1, 6), (0, 7)):
                with self.subTest(extractor=extractor.name, deleteBad=delete_bad):
                    upload = severely_damaged(self.upload())
                    result = self.run_karven(self.processor(testIntegrity=1, unzipPath=extractor,
                                                            deleteBad=delete_bad))
                    self.assert_fate(result, upload, status, kept=not delete_bad)
                    self.assertIn("the archive failed its integrity test", result.stderr.decode())
                    upload.unlink(missing_ok=True)

    def test_info_zip_tests_and_unpacks_for_the_scan(self):
        for members, status in (({"README.TXT": b"read me\r\n"}, 0), ({"EICAR.COM": EICAR}, 8)):
            with self.subTest(status=status):
                upload = self.upload(members=members)
                karven = self.processor(testIntegrity=1, testViruses=1, unzipPath=self.pk_unzip(), deleteInfected=1)
                self.assert_fate(self.run_karven(karven), upload, status, kept=status == 0)
                upload.unlink(missing_ok=True)

    def test_a_tool_that_forges_our_answer_is_still_another_tool(self):
        extractor = hostile_tool(self.tools / "hostile-unzip", 3)
        upload = self.upload()
        result = self.run_karven(self.processor(testIntegrity=1, unzipPath=extractor, deleteBad=1))
        self.assert_fate(result, upload, 6, kept=False)


class OurExtractor(ToolStatuses):

    def test_an_archive_over_our_extractors_cap_is_kept_not_tested(self):
        # karvunzip behind a sysop's script that lowers its size cap: the
        # answer reaches KARVEN through the script, so the upload is kept.
        capped = script(self.tools / "capped-karvunzip", f'#!/bin/sh\nexec {BIN / "karvunzip"} "$@" --max-size=100\n')
        upload = self.upload(members={"ZEROS.BIN": b"\0" * 4096})
        result = self.run_karven(self.processor(testIntegrity=1, unzipPath=capped, deleteBad=1))
        self.assert_fate(result, upload, 7, kept=True)
        self.assertIn("the archive was not tested, it holds more than the extractor's size limit",
                      result.stderr.decode())

    def test_a_channel_named_by_whoever_started_karven_is_not_passed_on(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        upload = severely_damaged(self.upload())
        env = {**SCAN_ENV, "KARVEN_STATUS_CHANNEL": f"{write_end}:{FORGED_SECRET}"}
        karven = self.processor(testIntegrity=1, unzipPath=hostile_tool(self.tools / "hostile", 3), deleteBad=1)
        result = subprocess.run([karven, "ZIP", "UPLOAD.ZIP", self.uploads, self.dir / "AREA.DIR"],
                                cwd=self.work, env=env, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        os.close(write_end)
        self.assert_fate(result, upload, 6, kept=False)


class Scanners(ToolStatuses):

    def scan_run(self, members=None, env=None, name="UPLOAD.ZIP", **fields):
        upload = self.upload(name, members)
        karven = self.processor(testViruses=1, deleteInfected=1, **fields)
        return upload, self.run_karven(karven, name, env=env)

    def test_another_scanners_every_status_but_0_is_a_finding(self):
        for status in (1, 2, 3, 4, 10):
            with self.subTest(status=status):
                scanner = script(self.tools / f"scan-{status}", f"#!/bin/sh\necho 'some words'\nexit {status}\n")
                upload, result = self.scan_run(env=self.scanner_path(scanner))
                self.assert_fate(result, upload, 8, kept=False)

    def test_a_scanner_that_forges_our_answer_is_still_another_scanner(self):
        for status in (2, 3):
            with self.subTest(status=status):
                scanner = hostile_tool(self.tools / f"hostile-scan-{status}", status)
                upload, result = self.scan_run(env=self.scanner_path(scanner))
                self.assert_fate(result, upload, 8, kept=False)

    def test_our_scanners_own_answers_keep_the_upload(self):
        if ZIP is None:
            self.skipTest("no Info-ZIP zip to encrypt with")
        (self.tools / "SECRET.TXT").write_bytes(b"words")
        subprocess.run([ZIP, "-q", "-P", "pw", self.uploads / "UPLOAD.BIN", "SECRET.TXT"], cwd=self.tools,
                       check=True)
        self.upload()
        karven = self.processor(testViruses=1, deleteInfected=1)
        cases = [("cannot scan: no signatures", "ZIP", "UPLOAD.ZIP", {"KARVEN_SIGNATURES": str(self.dir / "none")},
                  "the scanner could not work"),
                 ("part not scanned: an encrypted member", "BIN", "UPLOAD.BIN", {}, "not all of it could be scanned")]
        for label, extension, name, env, said in cases:
            with self.subTest(label):
                result = run([karven, extension, name, self.uploads, self.dir / "AREA.DIR"], cwd=self.work,
                             env={**SCAN_ENV, **env})
                self.assert_fate(result, self.uploads / name, 9, kept=True)
                self.assertIn(said, result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
