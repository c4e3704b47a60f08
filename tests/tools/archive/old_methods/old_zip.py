#!/usr/bin/env python3
"""Encoders of PKZIP 1.x's methods and a writer of archives that use them.

shrink (method 1): LZW, 9 to 13 bit codes, widened by 256,1 and partly
cleared by 256,2; reduce (methods 2 to 5): DLE-coded copies under follower
sets; implode (method 6): Shannon-Fano coded literals, lengths and distances
with a 4 or 8 KiB dictionary. No Debian tool writes these methods, so the
test fixtures come from here. Usage:
    old_zip.py fixtures FOLDER            writes the committed fixtures
    old_zip.py scaled FOLDER MEGABYTES    one archive per method, for the benchmark
"""
import random
import struct
import sys
import zlib
from pathlib import Path

SHRINK, IMPLODE = 1, 6
BIG_DICTIONARY, LITERAL_TREE, ENCRYPTED = 0x0002, 0x0004, 0x0001
DLE = 144


class BitWriter:
    """Bits packed first bit lowest, as all three methods send them."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, bits):
        self.acc |= value << self.count
        self.count += bits
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def bytes(self):
        return bytes(self.out) + (bytes([self.acc]) if self.count else b"")


# --- shrink -----------------------------------------------------------------

FREE = -1
CODES = 8192
FIRST_FREE = 257


class Shrinker:
    """An LZW coder holding exactly the table the decoder will hold: a new
    code is made when the next code is sent (the previous string and the
    first byte of the next one), so the coder may also send that very code
    (the decoder's self-referring case)."""

    def __init__(self, data, clear_every=None):
        self.data = data
        self.clear_every = clear_every
        self.bits = BitWriter()
        self.width = 9
        self.parent = [FREE] * CODES
        self.suffix = [0] * CODES
        self.child = {}
        self.used = 0
        self.next_free = FIRST_FREE
        self.stats = dict(widened=0, cleared=0, self_referring=0)

    def send(self, code):
        while code >= 1 << self.width:
            self.bits.put(256, self.width)
            self.bits.put(1, self.width)
            self.width += 1
            self.stats["widened"] += 1
        self.bits.put(code, self.width)

    def lowest_free(self):
        while self.next_free < CODES and self.parent[self.next_free] != FREE:
            self.next_free += 1
        return self.next_free

    def add(self, code, parent, byte):
        self.parent[code], self.suffix[code] = parent, byte
        self.child[(parent, byte)] = code
        self.used += 1

    def clear_leaves(self):
        self.bits.put(256, self.width)
        self.bits.put(2, self.width)
        extended = {p for p in self.parent if p != FREE}
        for code in range(FIRST_FREE, CODES):
            if self.parent[code] != FREE and code not in extended:
                key = (self.parent[code], self.suffix[code])
                if self.child.get(key) == code:
                    del self.child[key]
                self.parent[code] = FREE
                self.used -= 1
        self.next_free = FIRST_FREE
        self.stats["cleared"] += 1

    def encode(self):
        data, n = self.data, len(self.data)
        i, previous, previous_start = 0, None, 0
        want_clear, since_clear = False, 0
        while i < n:
            code, j = data[i], i + 1
            if not want_clear:
                while j < n and (code, data[j]) in self.child:
                    code = self.child[(code, data[j])]
                    j += 1
            added = self.lowest_free() if previous is not None else CODES
            if added < CODES and not want_clear:
                # The code about to be made: the previous string and its own first byte.
                spelled = data[previous_start:i] + data[previous_start:previous_start + 1]
                if len(spelled) > j - i and data[i:i + len(spelled)] == spelled:
                    code, j = added, i + len(spelled)
                    self.stats["self_referring"] += 1
            if added < CODES:
                self.add(added, previous, data[i])
            self.send(code)
            previous, previous_start, i = code, i, j
            since_clear += 1
            if want_clear:
                # A single byte was sent: its code cannot be freed by the clear.
                self.clear_leaves()
                want_clear, since_clear = False, 0
            elif CODES - FIRST_FREE - self.used <= 1 or (self.clear_every and since_clear >= self.clear_every):
                want_clear = True
        return self.bits.bytes()


def shrink(data, clear_every=None):
    shrinker = Shrinker(data, clear_every)
    return shrinker.encode(), shrinker.stats


# --- matches, shared by reduce and implode ---------------------------------

def matches(data, window, shortest, longest, zero_start=False, depth=16):
    """Greedy LZ77: yields ("literal", byte) and ("copy", distance, length).
    With zero_start, a run of zeros at the very start is copied from the
    zeros before it, a whole window back."""
    heads = {}
    n = len(data)
    i = 0
    if zero_start:
        run = 0
        while run < min(n, longest) and data[run] == 0:
            run += 1
        if run >= shortest:
            yield ("copy", window, run)
            i = run
    while i < n:
        best_length, best_distance = 0, 0
        if i + shortest <= n:
            key = data[i:i + 3] if shortest >= 3 else data[i:i + 2]
            chain = heads.get(key, ())
            limit = min(longest, n - i)
            for start in reversed(chain[-depth:]):
                distance = i - start
                if distance > window:
                    break
                length = 0
                while length < limit and data[start + length] == data[i + length]:
                    length += 1
                if length > best_length:
                    best_length, best_distance = length, distance
                    if length == limit:
                        break
        step = best_length if best_length >= shortest else 1
        for k in range(i, min(i + step, n - 1)):
            key = data[k:k + 3] if shortest >= 3 else data[k:k + 2]
            chain = heads.setdefault(key, [])
            chain.append(k)
            if len(chain) > 4 * depth:
                del chain[:2 * depth]
        if best_length >= shortest:
            yield ("copy", best_distance, best_length)
        else:
            yield ("literal", data[i])
        i += step


# --- reduce -----------------------------------------------------------------

def follower_bits(n):
    bits = 1
    while (1 << bits) < n:
        bits += 1
    return bits


def reduce_middle(data, factor, stats):
    """The byte stream before follower coding: literals, DLE escapes, copies."""
    mask = 0xFF >> factor
    out = bytearray()

    def literal(byte):
        out.extend((DLE, 0) if byte == DLE else (byte,))

    at = 0
    for token in matches(data, 256 << factor, 3, mask + 255 + 3, zero_start=True):
        if token[0] == "literal":
            literal(token[1])
            at += 1
            continue
        _, distance, length = token
        high, low, extra = (distance - 1) >> 8, (distance - 1) & 0xFF, length - 3
        if extra == 0 and high == 0:
            # Its first byte would be 0, which stands for a plain DLE.
            for byte in data[at:at + length]:
                literal(byte)
        elif extra < mask:
            out.extend((DLE, high << (8 - factor) | extra, low))
        else:
            out.extend((DLE, high << (8 - factor) | mask, extra - mask, low))
        if not (extra == 0 and high == 0):
            stats["copies"] += 1
            stats["longest"] = max(stats["longest"], length)
            stats["farthest"] = max(stats["farthest"], distance)
        at += length
    return bytes(out)


def choose_followers(middle):
    counts = [dict() for _ in range(256)]
    last = 0
    for byte in middle:
        counts[last][byte] = counts[last].get(byte, 0) + 1
        last = byte
    sets = []
    for table in counts:
        ranked = sorted(table.items(), key=lambda item: (-item[1], item[0]))
        total = sum(table.values())
        best_size, best_cost = 0, 8 * total
        covered = 0
        for size in range(1, min(32, len(ranked)) + 1):
            covered += ranked[size - 1][1]
            cost = 8 * size + covered * (1 + follower_bits(size)) + (total - covered) * 9
            if cost < best_cost:
                best_size, best_cost = size, cost
        sets.append([byte for byte, _ in ranked[:best_size]])
    return sets


def reduce(data, factor):
    stats = dict(copies=0, longest=0, farthest=0)
    middle = reduce_middle(data, factor, stats)
    sets = choose_followers(middle)
    bits = BitWriter()
    for last in range(255, -1, -1):
        bits.put(len(sets[last]), 6)
        for byte in sets[last]:
            bits.put(byte, 8)
    index = [{byte: i for i, byte in enumerate(s)} for s in sets]
    last = 0
    for byte in middle:
        followers = sets[last]
        if not followers:
            bits.put(byte, 8)
        elif byte in index[last]:
            bits.put(0, 1)
            bits.put(index[last][byte], follower_bits(len(followers)))
        else:
            bits.put(1, 1)
            bits.put(byte, 8)
        last = byte
    stats["sets"] = sum(1 for s in sets if s)
    return bits.bytes(), stats


# --- implode ----------------------------------------------------------------

def code_lengths(frequencies, longest=16):
    """Huffman code lengths for every value (unused ones too), at most `longest`."""
    import heapq
    weights = [f + 1 for f in frequencies]
    while True:
        heap = [(w, i, (i,)) for i, w in enumerate(weights)]
        heapq.heapify(heap)
        lengths = [0] * len(weights)
        tie = len(weights)
        while len(heap) > 1:
            w1, _, a = heapq.heappop(heap)
            w2, _, b = heapq.heappop(heap)
            for value in a + b:
                lengths[value] += 1
            heapq.heappush(heap, (w1 + w2, tie, a + b))
            tie += 1
        if max(lengths) <= longest:
            return lengths
        weights = [w // 2 + 1 for w in weights]


def shannon_fano_codes(lengths):
    """(code, bits) per value, as sent: the longest lengths get the lowest
    codes, the highest value first within a length, first bit from the top."""
    order = sorted(range(len(lengths)), key=lambda v: lengths[v])
    codes = [None] * len(lengths)
    code, increment, last = 0, 0, 0
    for value in reversed(order):
        code += increment
        if lengths[value] != last:
            last = lengths[value]
            increment = 1 << (16 - last)
        reversed_code = int(f"{code:016b}"[::-1], 2)
        codes[value] = (reversed_code & ((1 << last) - 1), last)
    return codes


def put_tree(bits, lengths):
    runs = []
    for length in lengths:
        if runs and runs[-1][0] == length and runs[-1][1] < 16:
            runs[-1][1] += 1
        else:
            runs.append([length, 1])
    bits.put(len(runs) - 1, 8)
    for length, count in runs:
        bits.put((count - 1) << 4 | (length - 1), 8)


def implode(data, big_dictionary, literal_tree):
    low_bits = 7 if big_dictionary else 6
    shortest = 3 if literal_tree else 2
    window = 8192 if big_dictionary else 4096
    tokens = list(matches(data, window, shortest, shortest + 63 + 255, zero_start=True))
    literal_counts, length_counts, distance_counts = [0] * 256, [0] * 64, [0] * 64
    stats = dict(copies=0, longest=0, farthest=0, long_lengths=0)
    for token in tokens:
        if token[0] == "literal":
            literal_counts[token[1]] += 1
            continue
        _, distance, length = token
        length_counts[min(length - shortest, 63)] += 1
        distance_counts[(distance - 1) >> low_bits] += 1
        stats["copies"] += 1
        stats["long_lengths"] += length - shortest >= 63
        stats["longest"] = max(stats["longest"], length)
        stats["farthest"] = max(stats["farthest"], distance)
    bits = BitWriter()
    trees = []
    if literal_tree:
        trees.append(code_lengths(literal_counts))
    trees += [code_lengths(length_counts), code_lengths(distance_counts)]
    for lengths in trees:
        put_tree(bits, lengths)
    codes = [shannon_fano_codes(lengths) for lengths in trees]
    literal_codes = codes[0] if literal_tree else None
    length_codes, distance_codes = codes[-2], codes[-1]
    for token in tokens:
        if token[0] == "literal":
            bits.put(1, 1)
            if literal_codes:
                bits.put(*literal_codes[token[1]])
            else:
                bits.put(token[1], 8)
            continue
        _, distance, length = token
        bits.put(0, 1)
        bits.put((distance - 1) & ((1 << low_bits) - 1), low_bits)
        bits.put(*distance_codes[(distance - 1) >> low_bits])
        extra = length - shortest
        bits.put(*length_codes[min(extra, 63)])
        if extra >= 63:
            bits.put(extra - 63, 8)
    return bits.bytes(), stats


# --- archives ---------------------------------------------------------------

def compress(data, method, flags=0):
    """The member's compressed bytes and what the coder did."""
    if method == SHRINK:
        return shrink(data)
    if 2 <= method <= 5:
        return reduce(data, method - 1)
    if method == IMPLODE:
        return implode(data, bool(flags & BIG_DICTIONARY), bool(flags & LITERAL_TREE))
    raise ValueError(f"method {method}")


def zip_archive(members):
    """members: (name, data, method, flags[, compressed]) each; a member
    flagged encrypted gets 12 bytes of header in front of its data."""
    out, central = bytearray(), bytearray()
    dos_time, dos_date = 0x6000, (1993 - 1980) << 9 | 5 << 5 | 17
    for member in members:
        name, data, method, flags = member[:4]
        packed = member[4] if len(member) > 4 else compress(data, method, flags)[0]
        if flags & ENCRYPTED:
            packed = bytes(range(12)) + packed
        crc = zlib.crc32(data)
        fields = struct.pack("<HHHHHIIIHH", 10, flags, method, dos_time, dos_date, crc, len(packed), len(data),
                             len(name), 0)
        central += b"PK\x01\x02" + struct.pack("<H", 10) + fields + struct.pack("<HHHII", 0, 0, 0, 0x20, len(out))
        central += name.encode()
        out += b"PK\x03\x04" + fields + name.encode() + packed
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members), len(members), len(central), len(out), 0)
    return bytes(out + central + end)


# --- contents ---------------------------------------------------------------

def text(size, seed):
    """English-like text: words of a fixed vocabulary in lines."""
    rng = random.Random(seed)
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.choice((2, 3, 4, 5, 6, 8))))
             for _ in range(2000)]
    out = bytearray()
    while len(out) < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(5, 14)))
        out += line.capitalize().encode() + b".\r\n"
    return bytes(out[:size])


def binary(size, seed):
    """Program-like bytes: repeated records with small changes and noise."""
    rng = random.Random(seed)
    records = [bytes(rng.randrange(256) for _ in range(rng.randint(8, 40))) for _ in range(60)]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.2:
            out += bytes(rng.randrange(256) for _ in range(rng.randint(1, 24)))
        else:
            record = bytearray(rng.choice(records))
            record[rng.randrange(len(record))] = rng.randrange(256)
            out += record
    return bytes(out[:size])


def runs(size):
    """Long runs and a repeat a whole 8 KiB back: the longest lengths and distances."""
    head = text(8192, 7)
    out = bytearray(b"\0" * 400 + head + b"=" * 700 + head[:2000] + bytes(range(256)) * 3 + b"\x90" * 40)
    return bytes(out[:size])


def fixture_members():
    """name -> (data, method, flags) for every fixture archive's members."""
    small_text = text(3000, 1)
    return {
        "shrink.zip": [("TEXT.TXT", text(60000, 2), SHRINK, 0), ("PROG.BIN", binary(20000, 3), SHRINK, 0),
                       ("RUNS.DAT", runs(20000), SHRINK, 0), ("ONE.TXT", b"A", SHRINK, 0),
                       ("EMPTY.TXT", b"", SHRINK, 0)],
        **{f"reduce{f}.zip": [("TEXT.TXT", text(12000, 10 + f), 1 + f, 0), ("PROG.BIN", binary(6000, 20 + f), 1 + f, 0),
                              ("RUNS.DAT", runs(20000), 1 + f, 0)] for f in range(1, 5)},
        "implode.zip": [
            ("T4K2.TXT", small_text + text(9000, 4), IMPLODE, 0),
            ("T8K2.TXT", small_text + text(9000, 5), IMPLODE, BIG_DICTIONARY),
            ("T4K3.TXT", small_text + text(9000, 6), IMPLODE, LITERAL_TREE),
            ("T8K3.TXT", small_text + text(9000, 8), IMPLODE, BIG_DICTIONARY | LITERAL_TREE),
            ("PROG.BIN", binary(12000, 9), IMPLODE, LITERAL_TREE),
            ("RUNS4K.DAT", runs(20000), IMPLODE, LITERAL_TREE),
            ("RUNS8K.DAT", runs(20000), IMPLODE, BIG_DICTIONARY),
        ],
    }


def scaled_members(megabytes, method, flags=0):
    size = int(megabytes * 1000 * 1000) // 2
    return [("TEXT.TXT", text(size, 31), method, flags), ("PROG.BIN", binary(size, 32), method, flags)]


def main(argv):
    if len(argv) == 3 and argv[1] == "fixtures":
        folder = Path(argv[2])
        for name, members in fixture_members().items():
            (folder / name).write_bytes(zip_archive(members))
        return 0
    if len(argv) == 4 and argv[1] == "scaled":
        folder = Path(argv[2])
        kinds = {"shrink": (SHRINK, 0), "reduce4": (5, 0), "implode": (IMPLODE, BIG_DICTIONARY | LITERAL_TREE)}
        for name, (method, flags) in kinds.items():
            (folder / f"{name}.zip").write_bytes(zip_archive(scaled_members(float(argv[3]), method, flags)))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
