"""Pictures for the PDF export's picture tests, written with zlib and struct as encoders of
each format lay them out: small ones of 64 x 32 pixels (left half light, right half dark) in
each PNG kind.

usage: pictures.py OUT_DIR small|hostile
"""
import struct
import sys
import zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def png(path, w, h, depth, colour_type, pixel, interlaced=False, extra=b''):
    """`pixel(x, y)` gives the bytes of one pixel (depth 8); depth 1 packs 0/1 samples."""
    def row(xs, y):
        if depth == 1:
            bits = [pixel(x, y) for x in xs]
            out = bytearray()
            for i in range(0, len(bits), 8):
                b = 0
                for k, v in enumerate(bits[i:i + 8]):
                    b |= v << (7 - k)
                out.append(b)
            return b'\0' + bytes(out)
        return b'\0' + b''.join(pixel(x, y) for x in xs)
    z = zlib.compressobj(9)
    raw = []
    if interlaced:
        for x0, y0, dx, dy in ADAM7:
            xs = list(range(x0, w, dx))
            if not xs:
                continue
            for y in range(y0, h, dy):
                raw.append(z.compress(row(xs, y)))
    else:
        for y in range(h):
            raw.append(z.compress(row(range(w), y)))
    data = b''.join(raw) + z.flush()
    head = struct.pack('>IIBBBBB', w, h, depth, colour_type, 0, 0, 1 if interlaced else 0)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + extra + chunk(b'IDAT', data) +
                           chunk(b'IEND', b''))


def small(d):
    light = lambda x, y: x < 32
    png(d + '/grey1.png', 64, 32, 1, 0, lambda x, y: 1 if light(x, y) else 0)
    png(d + '/grey8.png', 64, 32, 8, 0, lambda x, y: b'\xe0' if light(x, y) else b'\x20')
    png(d + '/rgb.png', 64, 32, 8, 2, lambda x, y: b'\xff\x80\x00' if light(x, y) else b'\x00\x00\x80')
    png(d + '/grey_alpha.png', 64, 32, 8, 4, lambda x, y: b'\xe0\x80' if light(x, y) else b'\x20\xff')
    png(d + '/palette.png', 64, 32, 8, 3, lambda x, y: b'\x00' if light(x, y) else b'\x01',
        extra=chunk(b'PLTE', b'\xe0\xe0\xe0\x20\x20\x20'))
    png(d + '/grey_interlaced.png', 64, 32, 8, 0, lambda x, y: b'\xe0' if light(x, y) else b'\x20', interlaced=True)


if __name__ == '__main__':
    {'small': small}[sys.argv[2]](sys.argv[1])
