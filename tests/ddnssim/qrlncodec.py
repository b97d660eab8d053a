"""The maker's DDNS text codec, decoding side, written from its description (the service reads
the client's requests with it)."""
ALPHABET = "faSU4A-yZR2YOkTHz8IgdDePusWqV6bwXoF0KCrlB5vnMQ37cJ_iE1LxtmjN9pGh"
MODULI = [37, 53, 29, 61, 43, 59, 31, 47]


def _reverse32(n):
    return int("{:032b}".format(n)[::-1], 2)


def decode(text):
    """The bytes of an encoded text; ValueError when it is not one."""
    if not text or (len(text) - 1) % 6 != 0 or ALPHABET.find(text[-1]) not in (0, 1, 2):
        raise ValueError("bad length or padding marker")
    pad = ALPHABET.index(text[-1])
    out = bytearray()
    k = None
    for off in range(0, len(text) - 1, 6):
        n = 0
        for ch in reversed(text[off:off + 6]):
            d = ALPHABET.find(ch)
            if d < 0 or d > 60:
                raise ValueError("unknown character")
            n = n * 61 + d
        n = _reverse32(n & 0xFFFFFFFF)
        if k is None:
            k = next((j for j in range(8) if n % MODULI[j] == 0), None)
            if k is None:
                raise ValueError("first block fails every modulus")
        else:
            k = (k + 1) % 8
            if n % MODULI[k] != 0:
                raise ValueError("block fails its modulus")
        value = n >> 6
        g4, value = value % 83, value // 83
        g3, value = value % 83, value // 83
        g2, g1 = value % 83, value // 83
        out += bytes([((g1 << 2) | (g2 >> 4)) & 255, ((g2 << 4) | (g3 >> 2)) & 255, ((g3 << 6) | g4) & 255])
    if pad > len(out):
        raise ValueError("more padding than bytes")
    return bytes(out[:len(out) - pad])
