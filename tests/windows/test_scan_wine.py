"""SCAN.EXE and karvunpack.exe for Windows under wine. SCAN.EXE against a real clamd of this machine on
127.0.0.1 with the EICAR-only test database: its statuses and lines, the
kinds its unpacker reads, its limits, a clamd that does not answer, ClamAV's
clamd.conf for Windows; the uploads of the kinds differential beside the
Linux SCAN.EXE through the same clamd (the same lines, but where Windows
lacks a reader: xar and ARC are not scanned there); and KARVEN.EXE for
Windows running it, its 2 and 3 told on the status channel. karvunpack.exe
writing an upload's members as the Linux karvunpack does, but for the names
Windows refuses or sees as one, ARJ through a 7z.exe on PATH, and KARVEN.EXE
playing those members through its ANSI test."""
import io
import lzma
import os
import random
import shutil
import subprocess
import sys
import tarfile
import time
import unittest
import zipfile
from pathlib import Path

from karven_test import SOURCE, TempDirTestCase
from clamd_daemon import CLAMD, Clamd, free_tcp_port
from archive_case import EICAR, SIGNATURES
from test_karven_wine import ALL_STEPS_OFF, BIN, WINE_RUN, set_fields, windows_path

sys.path.insert(0, str(SOURCE / "tests" / "tools" / "scan" / "differential"))
import cases  # noqa: E402
from test_kinds_differential import SAMPLE, chosen_cases  # noqa: E402

LINUX_BIN = Path(os.environ.get("KARVEN_LINUX_BIN", SOURCE / "build" / "bin"))
FOUND = "Karven.Test.EICAR-NDB.UNOFFICIAL FOUND"
README = b"Read me first: the files of this upload.\r\n" * 30
NOISE = random.Random(1).randbytes(64 << 10)
# What Windows has no reader for: not scanned there, read on Linux.
NO_XAR = "not scanned, libarchive cannot read xar here: Xar not supported on this platform"
NO_NOMARCH = "not scanned, the ARC unpacker nomarch cannot be started: there is none for Windows"
# What the Windows scanner reads itself where libclamav would beside clamd
# on Linux: ZIP by karvunzip's extractor, LHA by libarchive, ARJ by 7z.exe
# (none under wine); and xar, which it cannot read.
WINDOWS_READS_OTHERWISE = ("libarchive cannot read xar here", "the ARJ unpacker 7z cannot be started: not found on PATH",
                           "damaged ARJ archive", "LHA member ", "the ZIP archive cannot be read: ")


def tar_of(members, mode="w"):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode=mode) as archive:
        for name, content in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(content)
            archive.addfile(info, io.BytesIO(content))
    return data.getvalue()


def zip_of(members, method=zipfile.ZIP_DEFLATED):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", method) as archive:
        for name, content in members.items():
            archive.writestr(name, content)
    return data.getvalue()


def made_by(command, folder, output, members):
    """An archive a real archiver writes of the members, or None without it."""
    if shutil.which(command[0]) is None:
        return None
    work = folder / ("made-" + output)
    work.mkdir()
    for name, content in members.items():
        (work / name).write_bytes(content)
    subprocess.run([*command, output, *members], cwd=work, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    return (work / output).read_bytes()


def wine_temporary_folder():
    """wine sets TMP itself: its user's temporary folder, as Windows has it."""
    shown = subprocess.run([str(WINE_RUN), "cmd", "/c", "echo %TMP%"], stdout=subprocess.PIPE, check=True,
                           timeout=60).stdout.decode().strip()
    return Path(subprocess.run([str(WINE_RUN), "winepath", "-u", shown], stdout=subprocess.PIPE, check=True,
                               timeout=60).stdout.decode().strip())


def piped(command, data):
    if shutil.which(command[0]) is None:
        return None
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True, timeout=60).stdout


ART = b"\x1b[1;33m  HALBERON  \x1b[0m\r\n" * 5
BOMB = b'Hello \x1b[0;68;"DIR";13p world\r\n'
# ZOO's magic at 20: nothing here opens it.
ZOO = b"ZOO 2.10 Archive.\x1a\x00\x00" + b"\xdc\xa7\xc4\xfd" + bytes(40)


@unittest.skipUnless(BIN.joinpath("SCAN.EXE").exists(), "needs the Windows build (KARVEN_WINDOWS_BIN)")
@unittest.skipUnless(CLAMD.exists(), "clamd (clamav-daemon) is not installed")
class ScanOnWindows(TempDirTestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Path(os.environ.get("TMPDIR", "/tmp")) / f"karven-scan-wine-{os.getpid()}"
        shutil.rmtree(cls.home, ignore_errors=True)
        cls.home.mkdir()
        cls.clamd = Clamd(cls.home / "clamd", SIGNATURES, "AlertEncrypted yes\nAlertExceedsMax yes\n", on_loopback=True)
        cls.address = cls.clamd.address
        cls.port = int(cls.address.rpartition(":")[2])

    @classmethod
    def tearDownClass(cls):
        cls.clamd.kill()
        shutil.rmtree(cls.home, ignore_errors=True)

    def folder_of(self, files):
        folder = self.dir / "files"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        for name, content in files.items():
            (folder / name).write_bytes(content)
        return folder

    def scan(self, program, folder, env, *words):
        """The status, the lines on standard output, standard error."""
        command = [str(WINE_RUN), str(BIN / "SCAN.EXE")] if program == "windows" else [str(LINUX_BIN / "SCAN.EXE")]
        environment = {k: v for k, v in os.environ.items()
                       if not k.startswith("KARVEN_") or k in ("KARVEN_SOURCE", "KARVEN_WINDOWS_BIN")}
        conf = windows_path(self.dir / "no-clamd.conf") if program == "windows" else str(self.dir / "no-clamd.conf")
        environment.update({"KARVEN_CLAMD": self.address, "KARVEN_CLAMD_CONF": conf, **env})
        environment = {k: v for k, v in environment.items() if v is not None}
        done = subprocess.run([*command, *(words or ("/NOMEM", "/NOPAUSE", "*.*"))], cwd=folder, env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        return done.returncode, done.stdout.decode("latin-1").splitlines(), done.stderr.decode("latin-1")

    def test_statuses_and_lines_are_linuxs(self):
        eicar = {"EICAR.COM": EICAR}
        three = {"A.TXT": README, "B.TXT": README, "C.TXT": README}
        rows = [  # what, files, settings, status, the lines but the summary, as on Linux
            ("clean files", {"README.TXT": README, "DATA.BIN": bytes(range(256)) * 8}, {}, 0, []),
            ("EICAR", {**eicar, "README.TXT": README}, {}, 1, [f"EICAR.COM: {FOUND}"]),
            ("EICAR in a tar.gz", {"UP.TGZ": tar_of(eicar, "w:gz")}, {}, 1, [f"UP.TGZ: {FOUND}"]),
            ("EICAR in a tar.zst, which only the unpacker reads",
             {"UP.TZS": piped(["zstd", "-q", "-c"], tar_of({**three, **eicar}))}, {}, 1, [f"UP.TZS: {FOUND}"]),
            ("EICAR in an lz4 stream", {"UP.LZ4": piped(["lz4", "-q", "-c"], EICAR + README)}, {}, 1,
             [f"UP.LZ4: {FOUND}"]),
            ("EICAR in a 7z", {"UP.7Z": made_by(["7z", "a", "-bd"], self.dir, "up.7z", eicar)}, {}, 1,
             [f"UP.7Z: {FOUND}"]),
            ("EICAR in a tar.xz in a ZIP",
             {"UP.ZIP": zip_of({"inner.tar.xz": lzma.compress(tar_of({**three, **eicar}))})}, {}, 1,
             [f"UP.ZIP: {FOUND}"]),
            ("EICAR in a tar.zst in a ZIP, which clamd passes",
             {"UP.ZIP": zip_of({"in.tar.zst": piped(["zstd", "-q", "-c"], tar_of(eicar)) or b""})}, {}, 1,
             [f"UP.ZIP: {FOUND}"]),
            ("EICAR in an LZMA member of a ZIP in a ZIP, which clamd passes",
             {"NEST.ZIP": zip_of({"inner.zip": zip_of(eicar, zipfile.ZIP_LZMA)})}, {}, 2,
             ["NEST.ZIP: not scanned, compression method 14 cannot be read"]),
            ("EICAR in a gzip of a cpio in a tar",
             {"UP.TAR": tar_of({"a.cpio.gz": piped(["gzip", "-c"], made_by(["bsdtar", "--format", "newc", "-cf"],
                                                                           self.dir, "a.cpio", eicar) or b"")})},
             {}, 1, [f"UP.TAR: {FOUND}"]),
            ("names beyond Latin-1 in a pax tar and a 7z",
             {"PAX.TAR": tar_of({"日本語.txt": README, "é.txt": README}), "NAMES.7Z": made_by(
                 ["7z", "a", "-bd"], self.dir, "names.7z", {"日本語.txt": README})}, {}, 0, []),
            ("a kind nothing here opens", {"OLD.ZOO": ZOO}, {}, 2, ["OLD.ZOO: not scanned, archive kind ZOO cannot be opened"]),
            ("a gzip cut short", {"CUT.TGZ": tar_of({"NOISE.BIN": NOISE}, "w:gz")[:len(NOISE) // 2]}, {}, 2, None),
            ("over the file size limit", {"BIG.TXT": README * 4}, {"KARVEN_SCAN_MAX_FILESIZE": "1K"}, 2,
             ["BIG.TXT: not scanned, over the file size limit"]),
            ("over the file count limit", {"MANY.TAR": tar_of(three)}, {"KARVEN_SCAN_MAX_FILES": "2"}, 2,
             ["MANY.TAR: not scanned, over the file count limit"]),
            ("over the recursion limit", {"DEEP.TGZ": tar_of({"in.tar": tar_of({"in.tar": tar_of(three)})}, "w:gz")},
             {"KARVEN_SCAN_MAX_RECURSION": "2"}, 2, ["DEEP.TGZ: not scanned, over the recursion limit"]),
            ("a finding wins over a limit", {**eicar, "BIG.TXT": README * 4}, {"KARVEN_SCAN_MAX_FILESIZE": "1K"}, 1,
             [f"EICAR.COM: {FOUND}", "BIG.TXT: not scanned, over the file size limit"]),
        ]
        for what, files, env, status, lines in rows:
            if any(content is None for content in files.values()):
                continue  # the archiver is not installed
            with self.subTest(what):
                folder = self.folder_of(files)
                code, said, errors = self.scan("windows", folder, env)
                self.assertEqual(code, status, said + [errors])
                self.assertEqual(said[-1], f"Files scanned: {len(files)}, "
                                 f"infected: {sum(line.endswith(' FOUND') for line in said)}, "
                                 f"not scanned: {sum(': not scanned, ' in line for line in said)}.")
                if lines is not None:
                    self.assertEqual(sorted(said[:-1]), sorted(lines))
                if LINUX_BIN.joinpath("SCAN.EXE").exists():
                    self.assertEqual(self.scan("linux", folder, env)[:2], (code, said))

    def test_what_windows_cannot_read_is_not_scanned_never_passed(self):
        eicar = {"EICAR.COM": EICAR}
        rows = [  # what, files, the Windows line (clamd finds EICAR in a xar itself)
            ("xar", {"UP.XAR": made_by(["bsdtar", "--format", "xar", "-cf"], self.dir, "up.xar", {"R.TXT": README})},
             f"UP.XAR: {NO_XAR}"),
            ("ARC", {"UP.ARC": made_by(["arc", "a"], self.dir, "UP.ARC", eicar)}, f"UP.ARC: {NO_NOMARCH}"),
        ]
        for what, files, line in rows:
            if any(content is None for content in files.values()):
                continue
            with self.subTest(what):
                folder = self.folder_of(files)
                code, said, errors = self.scan("windows", folder, {})
                self.assertEqual((code, said[:-1]), (2, [line]), errors)

    def test_the_runs_folder_goes_with_its_members_and_a_killed_runs_with_the_next(self):
        temporary = wine_temporary_folder()
        killed, making = (temporary / f"karven-scan.{what}{os.getpid()}" for what in ("killed", "making"))
        for folder in (killed, making):
            folder.mkdir(parents=True)
            (folder / "karven-member.abcdef").write_bytes(EICAR)
        (killed / "LOCK").write_bytes(b"")
        try:
            folder = self.folder_of({"UP.TGZ": tar_of({"A.TXT": README, "B.TXT": README}, "w:gz"), "OLD.ZOO": ZOO})
            code, said, errors = self.scan("windows", folder, {})
            self.assertEqual((code, said[:-1]), (2, ["OLD.ZOO: not scanned, archive kind ZOO cannot be opened"]),
                             errors)
            # The run's own folder went with its members; one with no LOCK yet
            # is being made. Others' runs in this wine prefix come and go.
            left = lambda: sorted(p.name for p in temporary.glob("karven-scan.*"))  # noqa: E731
            deadline = time.monotonic() + 30
            while left() != [making.name] and time.monotonic() < deadline:
                time.sleep(0.5)
            self.assertEqual(left(), [making.name])
        finally:
            shutil.rmtree(killed, ignore_errors=True)
            shutil.rmtree(making, ignore_errors=True)

    def test_a_file_past_clamds_stream_limit_is_not_scanned_as_on_linux(self):
        # Windows streams every file; clamd ends a stream past StreamMaxLength.
        limited = Clamd(self.dir / "limited", SIGNATURES, "StreamMaxLength 64K\n", on_loopback=True)
        try:
            env = {"KARVEN_CLAMD": limited.address}
            past = "BIG.TXT: not scanned, clamd: INSTREAM size limit exceeded."
            rows = [  # files beside the one past the limit, status, the lines but the summary
                ({"SMALL.TXT": README}, 2, [past]),
                ({"EICAR.COM": EICAR, "SMALL.TXT": README}, 1, [past, f"EICAR.COM: {FOUND}"]),
            ]
            for files, status, lines in rows:
                with self.subTest(status=status):
                    folder = self.folder_of({"BIG.TXT": NOISE * 3, **files})
                    code, said, errors = self.scan("windows", folder, env)
                    self.assertEqual((code, said[:-1]), (status, lines), errors)
                    if LINUX_BIN.joinpath("SCAN.EXE").exists():
                        self.assertEqual(self.scan("linux", folder, env)[:2], (code, said))
        finally:
            limited.kill()

    def test_a_clamd_that_does_not_answer_stops_the_scanner(self):
        dead = f"127.0.0.1:{free_tcp_port()}"
        conf = self.dir / "clamd.conf"
        conf.write_text(f"TCPSocket {dead.split(':')[1]}\r\nTCPAddr 127.0.0.1\r\n")
        rows = [  # settings, what standard error says
            ({"KARVEN_CLAMD": dead}, f"SCAN.EXE: cannot reach clamd at {dead}: "),
            ({"KARVEN_CLAMD": None, "KARVEN_CLAMD_CONF": windows_path(conf)},
             f"SCAN.EXE: cannot reach clamd at {dead}: "),
            ({"KARVEN_CLAMD": "/run/clamav/clamd.ctl"},
             "SCAN.EXE: cannot reach clamd at /run/clamav/clamd.ctl: no unix socket on Windows: clamd is named there by host:port"),
            ({"KARVEN_CLAMD": "no-such-host.invalid:3310"}, "SCAN.EXE: cannot reach clamd at no-such-host.invalid"),
            ({"KARVEN_SIGNATURES": windows_path(SIGNATURES)},
             "SCAN.EXE: KARVEN_SIGNATURES cannot be used on Windows: SCAN.EXE has no engine of its own there"),
            ({"KARVEN_SCAN_MAX_FILES": "lots"}, "SCAN.EXE: "),
        ]
        folder = self.folder_of({"EICAR.COM": EICAR})
        for env, error in rows:
            with self.subTest(env=env):
                code, said, errors = self.scan("windows", folder, env)
                self.assertEqual((code, said), (3, []), errors)
                self.assertTrue(errors.startswith(error), errors)
                self.assertEqual(errors.count("\n"), 1, errors)
        # Whatever was named, what to mend is said.
        code, _, errors = self.scan("windows", folder, {"KARVEN_CLAMD": None, "KARVEN_CLAMD_CONF": windows_path(conf)})
        self.assertIn(f"start ClamAV's clamd (TCPSocket in {windows_path(conf)}) or set KARVEN_CLAMD=host:port",
                      errors)

    def test_clamavs_clamd_conf_for_windows_names_the_clamd_and_its_limits(self):
        folder = self.folder_of({"EICAR.COM": EICAR, "BIG.TXT": README * 200})
        for where in ("TCPAddr 127.0.0.1\r\n", "TCPAddr 0.0.0.0\r\n", ""):
            with self.subTest(where=where):
                conf = self.dir / "clamd.conf"
                conf.write_text(f"# ClamAV for Windows\r\nTCPSocket {self.port}\r\n{where}MaxFileSize 5K\r\n"
                                "MaxRecursion 8\r\nMaxFileSize 9M\r\n")
                env = {"KARVEN_CLAMD": None, "KARVEN_CLAMD_CONF": windows_path(conf)}
                code, said, errors = self.scan("windows", folder, env, "--engine")
                self.assertEqual(code, 0, errors)
                self.assertTrue(said[0].startswith(f"engine: clamd at {self.address} (TCPSocket of "
                                                   f"{windows_path(conf)}), ClamAV "), said)
                self.assertEqual(said[1], "limits: 5K a file or member, 400M scanned a file, 10000 members, "
                                          "8 archives deep")
                code, said, errors = self.scan("windows", folder, env)
                self.assertEqual((code, said[:-1]), (1, ["BIG.TXT: not scanned, over the file size limit",
                                                         f"EICAR.COM: {FOUND}"]), errors)

    def test_every_kind_reads_as_on_linux(self):
        """The uploads of the kinds differential, one per class (every one
        with KARVEN_KINDS_FULL=1), infected and its clean twin, in one
        folder: the Windows scanner's lines are the Linux one's, through the
        same clamd, but for what Windows cannot read."""
        if not LINUX_BIN.joinpath("SCAN.EXE").exists():
            self.skipTest("needs the Linux build (KARVEN_LINUX_BIN)")
        folder = self.dir / "kinds"
        folder.mkdir()
        scratch = self.dir / "scratch"
        kinds = {}
        chosen = chosen_cases() if os.environ.get("KARVEN_KINDS_FULL") == "1" else chosen_cases(SAMPLE)
        for number, case in enumerate(chosen):
            for twin, payload in (("I", cases.PAYLOAD), ("C", cases.CLEAN)):
                shutil.rmtree(scratch, ignore_errors=True)
                scratch.mkdir()
                try:
                    data = case.make(scratch, payload)
                except cases.CannotWrite:
                    continue
                name = f"K{number:04d}{twin}.{case.extension}"
                (folder / name).write_bytes(data)
                kinds[name] = case.kind
        self.assertGreaterEqual(len(kinds), len(chosen))
        on_linux = self.scan("linux", folder, {})
        on_windows = self.scan("windows", folder, {})
        self.assertEqual(on_windows[0], on_linux[0], on_windows[2])
        by_file = lambda said: {line.split(": ", 1)[0]: line for line in said[:-1]}  # noqa: E731
        linux_lines, windows_lines = by_file(on_linux[1]), by_file(on_windows[1])
        for name in sorted(kinds):
            with self.subTest(name):
                windows, linux = windows_lines.get(name), linux_lines.get(name)
                if windows != linux:
                    # Only where Windows reads otherwise, and then never more leniently.
                    self.assertTrue(windows and windows.startswith(f"{name}: not scanned, ")
                                    and any(reason in windows for reason in WINDOWS_READS_OTHERWISE), windows)

    def test_karven_plays_the_members_karvunpack_writes(self):
        exe = self.dir / "KARVEN.EXE"
        shutil.copyfile(BIN / "KARVEN.EXE", exe)
        for program in ("SCAN.EXE", "karvunpack.exe"):
            shutil.copyfile(BIN / program, self.dir / program)
        set_fields(exe, **{**ALL_STEPS_OFF, "testViruses": 1, "testAnsi": 1, "deleteInfected": 0})
        uploads = self.dir / "up"
        uploads.mkdir()
        for members, status, said in [({"FILE_ID.DIZ": ART, "R.TXT": README}, 0, None),
                                      ({"sub/FILE_ID.DIZ": BOMB}, 9, "a key reassignment was found")]:
            with self.subTest(status=status):
                (uploads / "UP.TGZ").write_bytes(tar_of(members, "w:gz"))
                environment = {**os.environ, "KARVEN_CLAMD": self.address, "WINEPATH": windows_path(self.dir),
                               "KARVEN_CLAMD_CONF": windows_path(self.dir / "no-clamd.conf")}
                done = subprocess.run([str(WINE_RUN), str(exe), "TGZ", "UP.TGZ", windows_path(uploads), "X:\\AREA.DIR"],
                                      cwd=self.dir, env=environment, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(done.returncode, status, done.stderr)
                if said:
                    self.assertIn(said, done.stderr.decode("latin-1"))

    def test_karven_runs_it_and_takes_its_2_and_3_from_the_channel(self):
        exe = self.dir / "KARVEN.EXE"
        shutil.copyfile(BIN / "KARVEN.EXE", exe)
        shutil.copyfile(BIN / "SCAN.EXE", self.dir / "SCAN.EXE")
        set_fields(exe, **{**ALL_STEPS_OFF, "testViruses": 1, "deleteInfected": 1})
        uploads = self.dir / "up"
        uploads.mkdir()
        dead = f"127.0.0.1:{free_tcp_port()}"
        rows = [  # the upload, its bytes, the clamd, KARVEN's status, kept, what it says
            ("TOOL.BIN", EICAR, self.address, 8, False,
             "TOOL.BIN: the scanner reported a finding: TOOL.BIN: Karven.Test.EICAR-NDB.UNOFFICIAL"),
            ("TOOL.BIN", README, self.address, 0, True, None),
            ("OLD.ZOO", ZOO, self.address, 9, True, "OLD.ZOO: not all of it could be scanned"),
            ("TOOL.BIN", README, dead, 9, True, "the scanner could not work"),
        ]
        for name, content, clamd, status, kept, reason in rows:
            with self.subTest(name=name, clamd=clamd, status=status):
                upload = uploads / name
                upload.write_bytes(content)
                environment = {k: v for k, v in os.environ.items() if not k.startswith("KARVEN_STATUS")}
                environment.update({"KARVEN_SCAN_ALL": "1", "KARVEN_MEMBER_ANSI": "0", "KARVEN_CLAMD": clamd,
                                    "KARVEN_CLAMD_CONF": windows_path(self.dir / "no-clamd.conf"),
                                    "WINEPATH": windows_path(self.dir)})
                done = subprocess.run([str(WINE_RUN), str(exe), name.split(".")[1], name, windows_path(uploads),
                                       "X:\\AREA.DIR"], cwd=self.dir, env=environment, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                said = done.stderr.decode("latin-1")
                self.assertEqual(done.returncode, status, said)
                self.assertEqual(upload.exists(), kept)
                if reason:
                    self.assertIn(reason, said)
                upload.unlink(missing_ok=True)


@unittest.skipUnless(BIN.joinpath("karvunpack.exe").exists(), "needs the Windows build (KARVEN_WINDOWS_BIN)")
class KarvunpackOnWindows(TempDirTestCase):
    def unpack(self, program, upload, env=None):
        out = self.dir / ("out-" + program)
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        if program == "windows":
            command = [str(WINE_RUN), str(BIN / "karvunpack.exe"), windows_path(upload), "-o", windows_path(out)]
        else:
            command = [str(LINUX_BIN / "karvunpack"), str(upload), "-o", str(out)]
        done = subprocess.run(command, cwd=self.dir, env={**os.environ, **(env or {})}, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return done.returncode, {p.name: p.read_bytes() for p in out.iterdir()}, done.stderr.decode("latin-1")

    def test_members_land_as_on_linux_but_for_names_windows_refuses(self):
        members = {"dir/FILE_ID.DIZ": ART, "README.TXT": README, "../../up.txt": README}
        rows = [  # upload, its bytes, the members Windows gets where they differ from Linux's
            ("UP.TGZ", tar_of(members, "w:gz"), {}),
            ("UP.TAR.XZ", lzma.compress(tar_of(members)), {}),
            ("UP.7Z", made_by(["7z", "a", "-bd"], self.dir, "up.7z", {"FILE_ID.DIZ": ART, "R.TXT": README}), {}),
            ("UP.EXE", zip_of({"FILE_ID.DIZ": ART, "inner.txt": README}), {}),
            ("CASE.TAR", tar_of({"a.txt": ART, "A.TXT": README, "CON": README, "nul.txt": ART}),
             {"a.txt": ART, "A.TXT~2": README, "MEMBER": README, "MEMBER~2": ART}),
        ]
        for name, data, on_windows in rows:
            if data is None:
                continue
            with self.subTest(name):
                upload = self.dir / name
                upload.write_bytes(data)
                code, files, errors = self.unpack("windows", upload)
                self.assertEqual(code, 0, errors)
                if on_windows:
                    self.assertEqual(files, on_windows)
                if LINUX_BIN.joinpath("karvunpack").exists() and not on_windows:
                    self.assertEqual((code, files), self.unpack("linux", upload)[:2])

    def test_arj_goes_through_a_7z_on_path_and_arc_is_not_unpacked(self):
        arj = made_by(["arj", "a"], self.dir, "UP.ARJ", {"FILE_ID.DIZ": ART})
        if arj is None:
            self.skipTest("arj is not installed")
        upload = self.dir / "UP.ARJ"
        upload.write_bytes(arj)
        tools = self.dir / "tools"
        tools.mkdir()
        code, files, errors = self.unpack("windows", upload, {"WINEPATH": windows_path(tools)})
        self.assertEqual((code, files), (1, {}))
        self.assertIn("UP.ARJ: the ARJ unpacker 7z cannot be started: not found on PATH", errors)
        # A stand-in 7z.exe: started by CreateProcessW with 7-Zip's words, on a
        # copy of the judged bytes (never the upload's name), in a folder of its own.
        shutil.copyfile(BIN / "word_recorder.exe", tools / "7z.exe")
        record = self.dir / "words.txt"
        code, files, errors = self.unpack("windows", upload, {"WINEPATH": windows_path(tools),
                                                              "KARVEN_TEST_WORDS": windows_path(record)})
        self.assertEqual((code, files), (0, {}), errors)
        words_part, _, files_part = record.read_text().splitlines()[0].partition(" |")
        words = [bytes.fromhex(w).decode("utf-16-be") for w in words_part.split()]
        self.assertEqual(words[:6], ["7z.exe", "x", "-tarj", "-y", "-bd", "-p-"])
        self.assertRegex(words[6], r"\\SCAN\.EXE\.\w{6}\.archive$")
        self.assertEqual(files_part.split(), [])
        # The folder and the copy went with the run.
        copy = wine_temporary_folder() / words[6].rsplit("\\", 1)[1]
        self.assertFalse(copy.exists())
        self.assertFalse(copy.with_suffix("").exists())
        arc = made_by(["arc", "a"], self.dir, "UP.ARC", {"FILE_ID.DIZ": ART})
        if arc is not None:
            (self.dir / "UP.ARC").write_bytes(arc)
            code, files, errors = self.unpack("windows", self.dir / "UP.ARC")
            self.assertEqual((code, files), (1, {}))
            self.assertIn("there is none for Windows", errors)


if __name__ == "__main__":
    unittest.main()
