#!/usr/bin/env bash
# Cosmological dark matter from GADGET-2 files numbered as the usual
# generators number them, from 0: one file with 4-byte identities, and a set
# of two files with 8-byte identities. On 1 and 4 processes the run starts,
# and the first snapshot holds every particle once with the identity its file
# gave it at the position the file gave it; a set that repeats an identity is
# refused with status 1, naming it.
#   gadget_ids.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"

# gadget_set.py <base> <files> <id bytes> [repeat]: 8^3 particles of a
# lattice in a box of 100 Mpc/h, displaced and moving a little, identities
# 0..511 in lattice order (the last one given the identity of the first with
# "repeat"), split evenly over the files; the GADGET-2 "SnapFormat 1" layout:
# a 256-byte header, then positions, velocities and identities, each record
# framed by its byte count.
cat > gadget_set.py <<'PY'
import struct, sys
base, nfiles, idbytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
repeat = len(sys.argv) > 4
n, box = 512, 100.0
parts = []
for k in range(n):
    i, j, l = k % 8, (k // 8) % 8, k // 64
    x = [(c + 0.5) * box / 8 + 0.3 * ((k * (d + 3)) % 7 - 3) for d, c in enumerate((i, j, l))]
    v = [10.0 * ((k + d) % 5 - 2) for d in range(3)]
    parts.append((x, v, 0 if repeat and k == n - 1 else k))
def rec(b):
    return struct.pack("<i", len(b)) + b + struct.pack("<i", len(b))
per = n // nfiles
for f in range(nfiles):
    chunk = parts[f * per:(f + 1) * per]
    h = struct.pack("<6i", 0, len(chunk), 0, 0, 0, 0)
    h += struct.pack("<6d", 0.0, 1.0, 0.0, 0.0, 0.0, 0.0)
    h += struct.pack("<2d2i", 0.05, 19.0, 0, 0)                 # time, redshift, sfr, feedback
    h += struct.pack("<6i", 0, n, 0, 0, 0, 0)                   # nparttotal
    h += struct.pack("<2i4d2i", 0, nfiles, box, 0.3, 0.7, 0.7, 0, 0)
    h += struct.pack("<6i", 0, 0, 0, 0, 0, 0)                   # totalhighword
    h += struct.pack("<3if", 0, 0, 0, 0.0)
    h += b"\0" * (256 - len(h))
    pos = b"".join(struct.pack("<3f", *x) for x, _, _ in chunk)
    vel = b"".join(struct.pack("<3f", *v) for _, v, _ in chunk)
    ids = b"".join(struct.pack("<q" if idbytes == 8 else "<I", i) for _, _, i in chunk)
    name = base if nfiles == 1 else f"{base}.{f}"
    with open(name, "wb") as out:
        out.write(rec(h) + rec(pos) + rec(vel) + rec(ids))
PY
python3 gadget_set.py music 1 4
python3 gadget_set.py gevo 2 8
python3 gadget_set.py twice 1 4 repeat

nml() {  # nml <base>
  cat <<NML
&run_params cosmo=.true. pic=.true. poisson=.true. nstepmax=1 /
&init_params filetype='gadget' initfile(1)='$work/$1' /
&output_params noutput=1 aout=1.0 foutput=1 /
&amr_params levelmin=3 levelmax=3 ngridtot=2000 npartmax=600 /
NML
}

# check.py <snapshot dir> <base> <files>: the particles of the snapshot are
# those of the set, identity for identity, at the positions of the set.
cat > check.py <<'PY'
import glob, struct, sys
sys.path.insert(0, sys.argv[4])
import snapshot
d, base, nfiles = sys.argv[1], sys.argv[2], int(sys.argv[3])
want = {}
for f in range(nfiles):
    r = snapshot.records(base if nfiles == 1 else f"{base}.{f}")
    pos = struct.unpack(f"<{len(r[1]) // 4}f", r[1])
    width = len(r[3]) // (len(pos) // 3)
    ids = struct.unpack(f"<{len(pos) // 3}{'q' if width == 8 else 'I'}", r[3])
    for k, i in enumerate(ids):
        want[i] = tuple(pos[3 * k + c] / 100.0 for c in range(3))
got = {}
for f in glob.glob(f"{d}/part_*.out*"):
    r = snapshot.records(f)
    xs = [snapshot.reals(r[8 + c]) for c in range(3)]
    for k, i in enumerate(snapshot.ints(r[15])):
        if i in got:
            sys.exit(f"{d}: identity {i} twice")
        got[i] = tuple(x[k] for x in xs)
if sorted(got) != list(range(512)):
    sys.exit(f"{d}: identities are not 0..511")
bad = [i for i in got if got[i] != want[i]]
if bad:
    sys.exit(f"{d}: {len(bad)} particles not at the position their file gives, first identity {bad[0]}")
PY

for set in music gevo; do
  nfiles=1; [ "$set" = gevo ] && nfiles=2
  nml "$set" > "$set.nml"
  for np in 1 4; do
    dir="$set-$np"
    mkdir -p "$dir"
    (cd "$dir" && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$exe" "../$set.nml" > log.txt 2>&1)
    rc=$?
    if [ "$rc" != 0 ]; then say_fail "$dir" "exit status $rc"; grep -E "Particle|Identity|Error" "$dir/log.txt" | head -3; continue; fi
    python3 check.py "$dir/output_00001" "$set" "$nfiles" "$examples" || say_fail "$dir" "particles"
  done
done

nml twice > twice.nml
run 4 twice.nml
expect_rc 1 "repeat"
expect_line " Identity 0 is held by two particles, in the GADGET-2 files $work/twice" "repeat"
finish gadget_ids
