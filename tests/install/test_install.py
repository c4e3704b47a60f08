"""The installed tree: every program, page and signature file, and each works in place."""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from karven_test import BIN, SOURCE, run

PREFIX = "/opt/karven"
PROGRAMS = ["KARVEN.EXE", "KARVSET.EXE", "karvzip", "karvunzip", "karvunpack", "SCAN.EXE", "karven-upload",
            "karven-recheck"]
SIGNATURES = SOURCE / "tools" / "scan" / "testdb"
PAGES = SOURCE / "packaging" / "man"
OK_LINE = b"\nEverything checked out Ok\n"
# The standard antivirus test file, written at run time only.
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-"
         b"ANTIVIRUS-TEST-FILE!$H+H*")


def expected_files():
    files = {f"bin/{p}" for p in PROGRAMS}
    files |= {f"share/man/man1/{p}.1.gz" for p in PROGRAMS}
    files |= {f"share/karven/test-signatures/{s.name}" for s in SIGNATURES.iterdir()}
    files.add("share/doc/karven/README.md")
    files |= {f"share/doc/karven/docs/{name}" for name in ("hosts.md", "hardening.md", "platform.md", "architecture.md",
                                                         "recheck.md")}
    files |= {f"share/doc/karven/docs/screenshots/{shot.name}" for shot in (SOURCE / "docs" / "screenshots").glob("*.png")}
    files |= {f"share/doc/karven/tools/{tool}/README.md" for tool in ("archive", "scan")}
    files |= {f"share/doc/karven/examples/board/{name}" for name in ("LIST.DEL", "COMMENT.TXT", "VOQ.ADD")}
    files.add("share/doc/karven/examples/DEMO.ZIP")
    return files


class InstalledTree(unittest.TestCase):
    """One install for all the checks; each check that runs programs gets its own folder."""

    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="karven-install-"))
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.destdir = cls.dir / "staging"
        environment = dict(os.environ, DESTDIR=str(cls.destdir))
        cls.install = subprocess.run([os.environ["KARVEN_CMAKE"], "--install", os.environ["KARVEN_BUILD"],
                                      "--prefix", PREFIX], env=environment, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        cls.root = cls.destdir / PREFIX.lstrip("/")

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout.decode())

    def installed(self, name):
        return self.root / name

    def test_everything_lands_under_destdir_and_prefix_and_nothing_else(self):
        found = {str(p.relative_to(self.destdir)) for p in self.destdir.rglob("*") if not p.is_dir()}
        self.assertEqual(found, {f"{PREFIX.lstrip('/')}/{f}" for f in expected_files()})
        for program in PROGRAMS:
            self.assertTrue(os.access(self.installed(f"bin/{program}"), os.X_OK), program)

    def test_the_installed_pages_link_to_what_is_installed(self):
        pages = sorted(self.installed("share/doc/karven").rglob("*.md"))
        self.assertGreater(len(pages), 5)
        for page in pages:
            # Every link to a file, an anchor after it or not; not to the web.
            links = [link for link in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", page.read_text())
                     if not re.match(r"[a-z]+:", link)]
            if page.name == "README.md" and page.parent.name == "karven":
                self.assertGreater(len(links), 5)
            for link in links:
                with self.subTest(page=page.name, link=link):
                    self.assertTrue((page.parent / link).is_file(), f"{page}: {link}")

    def test_pages_are_the_sources_and_render_cleanly(self):
        groff = shutil.which("groff")
        for program in PROGRAMS:
            with self.subTest(page=program):
                text = gzip.decompress(self.installed(f"share/man/man1/{program}.1.gz").read_bytes())
                self.assertEqual(text, (PAGES / f"{program}.1").read_bytes())
                self.assertTrue(text.startswith(f".TH {program.upper()} 1 ".encode()))
                if groff:
                    result = subprocess.run([groff, "-man", "-ww", "-z", "-Tutf8"], input=text,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_installed_karven_keeps_its_settings_block_in_place(self):
        karven = self.installed("bin/KARVEN.EXE")
        self.assertEqual(run([BIN / "check_settings_place", karven]).returncode, 0)
        self.assertTrue(karven.exists())

    def test_installed_karven_runs_a_job_directly_and_through_the_wrapper(self):
        work = Path(tempfile.mkdtemp(dir=self.dir))
        (work / "A.TXT").write_bytes(b"text")
        for args in ([self.installed("bin/KARVEN.EXE"), "TXT", "A.TXT", work, "area.dir"],
                     [self.installed("bin/karven-upload"), work / "A.TXT"]):
            with self.subTest(program=args[0].name):
                # The upload is scanned with the installed scanner and test signatures.
                environment = {"PATH": f"{self.installed('bin')}:/usr/bin:/bin",
                               "KARVEN_SIGNATURES": str(self.installed("share/karven/test-signatures"))}
                result = run(args, cwd=work, env=environment)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, OK_LINE, b""))

    def test_installed_scanner_finds_the_test_file_with_the_installed_signatures(self):
        work = Path(tempfile.mkdtemp(dir=self.dir))
        (work / "EICAR.COM").write_bytes(EICAR)
        environment = dict(os.environ, KARVEN_SIGNATURES=str(self.installed("share/karven/test-signatures")))
        environment.pop("KARVEN_CLAMD", None)
        result = run([self.installed("bin/SCAN.EXE"), "/NOMEM", "/NOPAUSE", "*.*"], cwd=work, env=environment)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"EICAR.COM: ", result.stdout)


if __name__ == "__main__":
    unittest.main()
