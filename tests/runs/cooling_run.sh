#!/usr/bin/env bash
# Radiative cooling in a whole run: 8^3 cells of gas at rest (two densities
# at one pressure, nH about 1 and 3, T2 about 1e6 K) cool for one step on 1
# and 3 processes. Each snapshot carries the cooling table as 15 framed
# records (161 x 101 nodes from nH = 1e-10 and T2 = 0.01), byte-identical on
# both process counts, and the gas is the same cell for cell; the gas
# cooled, the denser gas more, while its mass and momentum stayed.
#   cooling_run.sh <korvel3d> <runs dir>
# processes: 3
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"
# Units: 1 kpc, 1 Myr, one hydrogen atom per cm^3 (1.66e-24/0.76 g/cm^3).
cat > run.nml <<NML
&run_params hydro=.true. ncontrol=1 /
&init_params nregion=2 region_type='square','square' x_center=0.5,0.25 y_center=0.5,0.25 z_center=0.5,0.25
 length_x=10.,0.5 length_y=10.,0.5 length_z=10.,0.5 exp_region=10.,10. d_region=1.,3. p_region=0.01,0.01 /
&output_params noutput=2 tout=0.,0.05 /
&amr_params levelmin=3 levelmax=3 ngridtot=2000 /
&hydro_params riemann='hllc' slope_type=1 /
&physics_params cooling=.true. units_density=2.1842105e-24 units_time=3.1536e13 units_length=3.08e21 /
NML
for np in 1 3; do
  run_dir "np$np" "$np" ../run.nml
  grep -qxF " Computing cooling model" "np$np/log.txt" || { echo "FAIL: no 'Computing cooling model' on $np processes"; fail=1; }
  # Without cosmology the table is built once.
  ! grep -q "Computing new cooling table" "np$np/log.txt" || { echo "FAIL: table rebuilt without cosmology"; fail=1; }
done
[ "$fail" -eq 0 ] || exit 1

# The cooling file, read here from its record framing.
python3 - np1/output_00001/cooling_00001.out <<'PY' || fail=1
import struct, sys
data = open(sys.argv[1], 'rb').read()
recs, pos = [], 0
while pos < len(data):
    n = struct.unpack_from('<i', data, pos)[0]
    if struct.unpack_from('<i', data, pos + 4 + n)[0] != n:
        sys.exit('FAIL: cooling file framing broken at byte %d' % pos)
    recs.append(data[pos + 4:pos + 4 + n])
    pos += 8 + n
if len(recs) != 15:
    sys.exit('FAIL: %d records in the cooling file, expected 15' % len(recs))
n1, n2 = struct.unpack('<2i', recs[0])
if (n1, n2) != (161, 101):
    sys.exit('FAIL: table of %d x %d, expected 161 x 101' % (n1, n2))
sizes = [8, 8 * n1, 8 * n2] + [8 * n1 * n2] * 11 + [8 * n1 * n2 * 6]
if [len(r) for r in recs] != sizes:
    sys.exit('FAIL: record sizes %s' % [len(r) for r in recs])
nh = struct.unpack('<%dd' % n1, recs[1])
t2 = struct.unpack('<%dd' % n2, recs[2])
if abs(nh[0] + 10) > 1e-12 or abs(nh[-1] - 6) > 1e-12 or abs(t2[0] + 2) > 1e-12 or abs(t2[-1] - 9) > 1e-12:
    sys.exit('FAIL: axes from %r to %r and %r to %r' % (nh[0], nh[-1], t2[0], t2[-1]))
mu = struct.unpack('<%dd' % (n1 * n2), recs[13])
# Mean molecular weight between the ionised 0.588 and the neutral 1.2195.
if not all(0.58 < m < 1.23 for m in mu):
    sys.exit('FAIL: mean molecular weight outside [0.58, 1.23]')
# Compton rates are floored at 1e-30 before the logarithm.
for k in (5, 6):
    if min(struct.unpack('<%dd' % (n1 * n2), recs[k])) < -30:
        sys.exit('FAIL: Compton record %d below -30' % (k + 1))
PY
for o in 00001 00002; do
  cmp -s "np1/output_$o/cooling_$o.out" "np3/output_$o/cooling_$o.out" ||
    { echo "FAIL: cooling_$o.out differs between 1 and 3 processes"; fail=1; }
done

# Leaf cells ordered by position, every value printed in full.
dump() {
  PYTHONPATH="$examples" python3 -c "
import sys, snapshot
cells = sorted(snapshot.leaf_cells(sys.argv[1]), key=lambda c: (c[0], tuple(c[1])))
for level, x, q in cells: print(level, *[repr(v) for v in x], *[repr(v) for v in q])
" "$1"
}
for o in 00001 00002; do
  dump "np1/output_$o" > "np1_$o.txt"
  dump "np3/output_$o" > "np3_$o.txt"
  cmp -s "np1_$o.txt" "np3_$o.txt" || { echo "FAIL: gas of output $o differs between 1 and 3 processes"; fail=1; }
done
python3 - np1_00001.txt np1_00002.txt <<'PY' || fail=1
import sys
def load(p):
    return [list(map(float, l.split()))[4:] for l in open(p)]
a, b = load(sys.argv[1]), load(sys.argv[2])
if len(a) != 512 or len(b) != 512:
    sys.exit('FAIL: expected 512 leaf cells')
# One step: the gas was at rest at one pressure, so only cooling acted.
mass0, mass1 = sum(c[0] for c in a), sum(c[0] for c in b)
if abs(mass1 - mass0) > 1e-12 * mass0:
    sys.exit('FAIL: mass changed from %r to %r' % (mass0, mass1))
for k in (1, 2, 3):
    if any(c[k] != 0.0 for c in b):
        sys.exit('FAIL: the gas moved')
drop = {}
for c0, c1 in zip(a, b):
    if c1[0] != c0[0]:
        sys.exit('FAIL: density changed')
    if not c1[4] < c0[4]:
        sys.exit('FAIL: a cell did not cool')
    drop.setdefault(c0[0], set()).add(c1[4] / c0[4])
# Equal states cool equally; denser gas cools faster (rate per volume ~ nH^2).
if any(len(v) != 1 for v in drop.values()) or len(drop) != 2:
    sys.exit('FAIL: equal cells cooled differently: %r' % drop)
if not min(drop[3.0]) < min(drop[1.0]):
    sys.exit('FAIL: the denser gas did not cool faster: %r' % drop)
PY
finish cooling_run
