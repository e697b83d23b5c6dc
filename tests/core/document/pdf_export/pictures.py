"""Pictures for the PDF export's picture tests, written with zlib and struct as encoders of
each format lay them out: small ones of 64 x 32 pixels (left half light, right half dark) in
each PNG kind, and hostile ones that declare many pixels in a few bytes.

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


def big_png(path, side, interlaced):
    """A black grey PNG of side x side, its rows streamed so that no whole picture is held."""
    z = zlib.compressobj(9)
    parts = []
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        cols = len(range(x0, side, dx))
        rows = len(range(y0, side, dy))
        if cols == 0 or rows == 0:
            continue
        line = b'\0' * (cols + 1)
        for _ in range(rows):
            parts.append(z.compress(line))
    data = b''.join(parts) + z.flush()
    head = struct.pack('>IIBBBBB', side, side, 8, 0, 0, 0, 1 if interlaced else 0)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + chunk(b'IDAT', data) + chunk(b'IEND', b''))


def small(d):
    light = lambda x, y: x < 32
    png(d + '/grey1.png', 64, 32, 1, 0, lambda x, y: 1 if light(x, y) else 0)
    png(d + '/grey8.png', 64, 32, 8, 0, lambda x, y: b'\xe0' if light(x, y) else b'\x20')
    png(d + '/rgb.png', 64, 32, 8, 2, lambda x, y: b'\xff\x80\x00' if light(x, y) else b'\x00\x00\x80')
    png(d + '/grey_alpha.png', 64, 32, 8, 4, lambda x, y: b'\xe0\x80' if light(x, y) else b'\x20\xff')
    png(d + '/palette.png', 64, 32, 8, 3, lambda x, y: b'\x00' if light(x, y) else b'\x01',
        extra=chunk(b'PLTE', b'\xe0\xe0\xe0\x20\x20\x20'))
    png(d + '/grey_interlaced.png', 64, 32, 8, 0, lambda x, y: b'\xe0' if light(x, y) else b'\x20', interlaced=True)


def hostile(d):
    big_png(d + '/interlaced16k.png', 16384, True)
    big_png(d + '/plain16k.png', 16384, False)
    # A GIF whose logical screen is 16384 x 16384 around one frame of a single pixel.
    gif = b'GIF89a' + struct.pack('<HHBBB', 16384, 16384, 0x80, 0, 0) + b'\0\0\0\xff\xff\xff'
    gif += b',' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + b'\x02\x02\x44\x01\x00' + b';'
    open(d + '/screen16k.gif', 'wb').write(gif)
    # A BMP whose header declares 16384 x 16384 pixels of 24 bits, with none of them there.
    info = struct.pack('<IiiHHIIiiII', 40, 16384, 16384, 1, 24, 0, 0, 2835, 2835, 0, 0)
    open(d + '/header16k.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + 64, 0, 0, 54) + info + b'\0' * 64)
    # The small grey PNG the hostile ones are measured against.
    png(d + '/small.png', 64, 32, 8, 0, lambda x, y: b'\x80')


if __name__ == '__main__':
    {'small': small, 'hostile': hostile}[sys.argv[2]](sys.argv[1])
