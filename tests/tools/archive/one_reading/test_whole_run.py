"""KARVEN.EXE end to end on uploads that readers could read in more than one
way, and on clean uploads that real writers make to a pipe."""
import itertools
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from archive_case import COMMENT, ArchiveCase, tree  # noqa: E402
from zip_records import EICAR, Member, archive  # noqa: E402

EVERY_STEP = dict(cleanZips=1, testIntegrity=1, commentZips=1, addZeroFile=1, addAdFile=1, testViruses=1)


class WholeRunTest(ArchiveCase):

    def test_an_archive_hidden_in_the_comment_never_passes(self):
        hidden = archive([Member("README.TXT", b"read me\r\n" * 20)],
                         comment=archive([Member("EICAR.COM", EICAR, method=0)]))
        steps = dict(EVERY_STEP, commentZips=0)
        for delete_bad, code in ((0, 7), (1, 6)):
            with self.subTest(deleteBad=delete_bad):
                upload = self.uploads / "UPLOAD.ZIP"
                upload.write_bytes(hidden)
                self.assert_result(self.run_karven(self.processor(**steps, deleteBad=delete_bad)), code)
                self.assertEqual(upload.exists(), not delete_bad)
                self.assert_work_unchanged()

    def test_pipe_made_archives_pass_every_step_and_stay_readable(self):
        src = self.dir / "src"
        src.mkdir()
        (src / "README.TXT").write_bytes(b"read me\r\n" * 200)
        (src / "PROG.EXE").write_bytes(b"MZ" + bytes(range(256)) * 40)
        (src / "FILE.BBS").write_bytes(b"deleted by the clean list")
        writers = {"zip to a pipe": "zip -q - {files} | cat > {out}",
                   "bsdtar to a file": "bsdtar --format zip -cf {out} {files}",
                   "bsdtar to a pipe": "bsdtar --format zip -cf - {files} | cat > {out}"}
        # With a member the clean list names, the test step reads the
        # archive as karvzip rewrote it; without, as the writer made it.
        for (label, command), files in itertools.product(writers.items(), ("README.TXT PROG.EXE FILE.BBS",
                                                                           "README.TXT PROG.EXE")):
            with self.subTest(writer=label, files=files):
                upload = self.uploads / "UPLOAD.ZIP"
                subprocess.run(command.format(out=upload, files=files), shell=True, check=True, cwd=src)
                self.assert_result(self.run_karven(self.processor(**EVERY_STEP, deleteBad=1)), 0)
                expected = ["PROG.EXE", "README.TXT", "VOQ.ADD", "VoQ"]
                with zipfile.ZipFile(upload) as z:
                    self.assertIsNone(z.testzip())
                    self.assertEqual(sorted(z.namelist()), expected)
                    self.assertEqual(z.comment, COMMENT)
                for check in (["unzip", "-tqq", str(upload)], ["bsdtar", "-tf", str(upload)],
                              ["7z", "t", "-bso0", str(upload)]):
                    self.assertEqual(subprocess.run(check, capture_output=True).returncode, 0, check)
                self.assertEqual(tree(self.uploads), ["UPLOAD.ZIP"])
                upload.unlink()


if __name__ == "__main__":
    unittest.main()
