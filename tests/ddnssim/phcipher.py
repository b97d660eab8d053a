"""The PeanutHull Blowfish variant, written from its description: the published cipher whose
P-array starts at zero and whose S-boxes differ from pi in five words; blocks are two
little-endian words."""
import struct

_PATCHES = {(0, 227): 0x56DFA6AA, (0, 250): 0xFF340528, (2, 25): 0x55FA3941,
            (2, 187): 0x915F958E, (3, 23): 0x42D04DC6}


def _pi_words(count):
    """The first `count` 32-bit words of pi's fractional hexadecimal digits (Machin's formula)."""
    bits = 32 * count + 64
    one = 1 << bits

    def arctan_inv(x):
        total = term = one // x
        x2, n, sign = x * x, 1, 1
        while term:
            term //= x2
            n += 2
            sign = -sign
            total += sign * (term // n)
        return total

    pi = 4 * (4 * arctan_inv(5) - arctan_inv(239))
    frac = pi - (3 << bits)
    frac >>= 64
    return [(frac >> (32 * (count - 1 - i))) & 0xFFFFFFFF for i in range(count)]


_WORDS = _pi_words(18 + 1024)
_S_INIT = [_WORDS[18 + 256 * b:18 + 256 * (b + 1)] for b in range(4)]
for (b, i), v in _PATCHES.items():
    _S_INIT[b][i] = v


class Cipher:
    def __init__(self, key):
        self.s = [list(box) for box in _S_INIT]
        self.p = [0] * 18
        k = 0
        for i in range(18):
            w = 0
            for _ in range(4):
                w = (w << 8) | key[k]
                k = (k + 1) % len(key)
            self.p[i] ^= w
        l = r = 0
        for i in range(0, 18, 2):
            l, r = self._enc(l, r)
            self.p[i], self.p[i + 1] = l, r
        for b in range(4):
            for i in range(0, 256, 2):
                l, r = self._enc(l, r)
                self.s[b][i], self.s[b][i + 1] = l, r

    def _f(self, x):
        s = self.s
        h = (s[0][x >> 24] + s[1][(x >> 16) & 255]) & 0xFFFFFFFF
        return ((h ^ s[2][(x >> 8) & 255]) + s[3][x & 255]) & 0xFFFFFFFF

    def _enc(self, l, r):
        for i in range(16):
            l ^= self.p[i]
            r ^= self._f(l)
            l, r = r, l
        l, r = r, l
        r ^= self.p[16]
        l ^= self.p[17]
        return l, r

    def _dec(self, l, r):
        for i in range(17, 1, -1):
            l ^= self.p[i]
            r ^= self._f(l)
            l, r = r, l
        l, r = r, l
        r ^= self.p[1]
        l ^= self.p[0]
        return l, r

    def _run(self, data, op):
        out = bytearray(data)
        for off in range(0, len(data) - len(data) % 8, 8):
            l, r = struct.unpack_from("<II", data, off)
            struct.pack_into("<II", out, off, *op(l, r))
        return bytes(out)

    def encrypt(self, data):
        return self._run(data, self._enc)

    def decrypt(self, data):
        return self._run(data, self._dec)
