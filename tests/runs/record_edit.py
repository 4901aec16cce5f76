"""Edits one value of a file of framed records (each payload between two
4-byte little-endian byte counts), to damage snapshot files in tests.

  record_edit.py FILE set REC IDX TYPE VALUE   element IDX (from 0) of record
                                               REC (from 1), TYPE i (4-byte
                                               integer) or d (8-byte real);
                                               VALUE may be nan or inf
  record_edit.py FILE keep N                   only the first N records stay
  record_edit.py FILE append N                 N zero bytes after the last record
"""
import struct
import sys

SIZES = {'i': 4, 'd': 8}


def records(data, path):
    out, pos = [], 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise ValueError(f'{path}: broken record framing at byte {pos}')
        (n,) = struct.unpack_from('<i', data, pos)
        end = pos + 4 + n
        if n < 0 or end + 4 > len(data) or struct.unpack_from('<i', data, end)[0] != n:
            raise ValueError(f'{path}: broken record framing at byte {pos}')
        out.append((pos + 4, n))
        pos = end + 4
    return out


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    path, op = argv[1], argv[2]
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    recs = records(data, path)
    if op == 'set' and len(argv) == 7:
        rec, idx, kind, value = int(argv[3]), int(argv[4]), argv[5], argv[6]
        if kind not in SIZES or not 1 <= rec <= len(recs):
            sys.exit(f'{path}: no record {rec} of type {kind} ({len(recs)} records)')
        start, n = recs[rec - 1]
        size = SIZES[kind]
        if n % size or not 0 <= idx < n // size:
            sys.exit(f'{path}: record {rec} of {n} bytes has no element {idx} of type {kind}')
        struct.pack_into('<' + kind, data, start + idx * size, int(value) if kind == 'i' else float(value))
    elif op == 'keep' and len(argv) == 4:
        keep = int(argv[3])
        if not 0 <= keep <= len(recs):
            sys.exit(f'{path}: {len(recs)} records, cannot keep {keep}')
        data = data[:recs[keep - 1][0] + recs[keep - 1][1] + 4] if keep else bytearray()
    elif op == 'append' and len(argv) == 4:
        data += bytes(int(argv[3]))
    else:
        sys.exit(__doc__)
    with open(path, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main(sys.argv)
