"""A clamd of its own on the test database, on a unix socket in a temporary
folder, and on a free loopback TCP port when asked."""
import re
import socket
import subprocess
import time
from pathlib import Path

CLAMD = Path("/usr/sbin/clamd")


def answers_ping(path):
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(1)
            s.connect(str(path))
            s.sendall(b"zPING\0")
            return s.recv(8) == b"PONG\0"
    except OSError:
        return False


def free_tcp_port():
    """A loopback port that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Clamd:
    """Started on the signatures given, with the clamd.conf lines given besides; answers PING once made."""

    def __init__(self, home, signatures, options="", on_loopback=False):
        """With on_loopback, it listens on 127.0.0.1 too, at `address` (host:port)."""
        if on_loopback:
            port = free_tcp_port()
            self.address = f"127.0.0.1:{port}"
            options = f"TCPSocket {port}\nTCPAddr 127.0.0.1\n{options}"
        self.home = Path(home)
        self.home.mkdir()
        self.socket = self.home / "clamd.sock"
        self.log = self.home / "clamd.log"
        self.config = self.home / "clamd.conf"
        self.config.write_text(f"Foreground yes\nLocalSocket {self.socket}\nDatabaseDirectory {signatures}\n"
                               f"TemporaryDirectory {self.home}\nLogFile {self.log}\nLogClean yes\nLogSyslog no\n"
                               f"SelfCheck 0\n{options}")
        self.process = subprocess.Popen([str(CLAMD), "-c", str(self.config)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        deadline = time.monotonic() + 60
        while not answers_ping(self.socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"clamd did not start: {self.log.read_text() if self.log.exists() else ''}")
            time.sleep(0.05)

    def scanned(self):
        """Files it answered for: streamed ("instream(...): OK") or handed to it ("/path: OK")."""
        return len(re.findall(r": (OK|\S+ FOUND)$", self.log.read_text(errors="replace"), re.MULTILINE))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
