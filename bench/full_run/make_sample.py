"""Writes SAMPLE.ZIP, the upload both benchmarks here work on: 27 members,
about 500 KB, text and incompressible data as a board sees them."""
import random
import zipfile

random.seed(7)
with zipfile.ZipFile("SAMPLE.ZIP", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(20):
        z.writestr(f"DOC{i:02}.TXT", (f"line {i} of a text file\r\n" * 2000).encode())
    for i in range(5):
        z.writestr(f"PROG{i}.EXE", random.randbytes(100_000))
    z.writestr("BBS.AD", b"another board's ad\r\n")
    z.writestr("FILE_ID.DIZ", b"A sample upload\r\n")
