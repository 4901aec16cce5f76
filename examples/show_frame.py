"""Write a movie frame (movieP/VAR_NNNNN.map) as a PNG image with a colour bar.

  python3 examples/show_frame.py movie1/dens_00010.map dens.png [--log] [--zoom N]

A map file holds three records, each framed by its 4-byte little-endian byte
count: the time stamp and the frame extents (four 8-byte reals), the map
size nw, nh (4-byte integers), and nw * nh 4-byte reals, row by row from the
bottom. The image shows row 1 at the bottom; --log shows log10 of the
positive values (pixels <= 0 take the lowest colour); --zoom repeats each
pixel N times (default: enough for about 512 pixels across). The bar at the
right runs from the smallest to the largest value shown, labelled with both.
Plain Python: the PNG is written with zlib.
"""
import argparse
import math
import struct
import zlib

# Colour scale (dark blue - purple - orange - yellow), linear between stops.
STOPS = [(0.0, (0, 0, 4)), (0.25, (60, 15, 110)), (0.5, (150, 40, 110)), (0.75, (240, 110, 30)),
         (1.0, (252, 255, 164))]

# 3 x 5 digits for the labels.
GLYPHS = {
    '0': ['111', '101', '101', '101', '111'], '1': ['010', '110', '010', '010', '111'],
    '2': ['111', '001', '111', '100', '111'], '3': ['111', '001', '111', '001', '111'],
    '4': ['101', '101', '111', '001', '001'], '5': ['111', '100', '111', '001', '111'],
    '6': ['111', '100', '111', '101', '111'], '7': ['111', '001', '010', '010', '010'],
    '8': ['111', '101', '111', '101', '111'], '9': ['111', '101', '111', '001', '111'],
    '.': ['000', '000', '000', '000', '010'], '-': ['000', '000', '111', '000', '000'],
    '+': ['000', '010', '111', '010', '000'], 'e': ['000', '111', '111', '100', '111'],
    ' ': ['000', '000', '000', '000', '000'],
}


def read_map(path):
    with open(path, 'rb') as f:
        data = f.read()
    recs, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from('<i', data, pos)
        (m,) = struct.unpack_from('<i', data, pos + 4 + n)
        if m != n:
            raise SystemExit(f'{path}: record {len(recs) + 1} is not framed by equal counts')
        recs.append(data[pos + 4:pos + 4 + n])
        pos += 8 + n
    if len(recs) != 3:
        raise SystemExit(f'{path}: {len(recs)} records, a map file has 3')
    stamp = struct.unpack('<4d', recs[0])
    nw, nh = struct.unpack('<2i', recs[1])
    return stamp, nw, nh, list(struct.unpack(f'<{nw * nh}f', recs[2]))


def colour(f):
    f = min(1.0, max(0.0, f))
    for (f0, c0), (f1, c1) in zip(STOPS, STOPS[1:]):
        if f <= f1:
            w = (f - f0) / (f1 - f0)
            return tuple(int(round(a + w * (b - a))) for a, b in zip(c0, c1))
    return STOPS[-1][1]


def png(path, width, height, rows):
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack('>I', len(payload)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    raw = b''.join(b'\x00' + bytes(r) for r in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        f.write(chunk(b'IEND', b''))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('map')
    ap.add_argument('png')
    ap.add_argument('--log', action='store_true')
    ap.add_argument('--zoom', type=int, default=0)
    a = ap.parse_args()
    stamp, nw, nh, vals = read_map(a.map)
    if a.log:
        pos = [v for v in vals if v > 0]
        floor = math.log10(min(pos)) if pos else 0.0
        shown = [math.log10(v) if v > 0 else floor for v in vals]
    else:
        shown = vals
    lo, hi = min(shown), max(shown)
    span = hi - lo if hi > lo else 1.0
    zoom = a.zoom or max(1, 512 // max(nw, nh))
    bar_w, gap, text_w = 24, 12, 4 * 11 * 2
    width = nw * zoom + gap + bar_w + 6 + text_w
    height = nh * zoom
    bg = (255, 255, 255)
    img = [[bg] * width for _ in range(height)]
    for j in range(nh):
        for i in range(nw):
            c = colour((shown[j * nw + i] - lo) / span)
            for y in range(j * zoom, (j + 1) * zoom):
                row = img[height - 1 - y]
                for x in range(i * zoom, (i + 1) * zoom):
                    row[x] = c
    x0 = nw * zoom + gap
    for y in range(height):
        c = colour(y / max(1, height - 1))
        for x in range(x0, x0 + bar_w):
            img[height - 1 - y][x] = c

    def label(text, top):
        s, x = 2, x0 + bar_w + 6
        for ch in text:
            g = GLYPHS.get(ch, GLYPHS[' '])
            for r, bits in enumerate(g):
                for k, b in enumerate(bits):
                    if b == '1':
                        for dy in range(s):
                            for dx in range(s):
                                yy, xx = top + r * s + dy, x + k * s + dx
                                if 0 <= yy < height and xx < width:
                                    img[yy][xx] = (0, 0, 0)
            x += 4 * s
    label(f'{hi:.3g}', 0)
    label(f'{lo:.3g}', max(0, height - 10))
    png(a.png, width, height, [[v for px in row for v in px] for row in img])
    kind = 'log10 ' if a.log else ''
    print(f'{a.png}: {nw} x {nh} map at time stamp {stamp[0]:.6g}, {kind}values {lo:.4g} .. {hi:.4g}')


if __name__ == '__main__':
    main()
