#!/usr/bin/env bash
# Dark matter of an ASCII list (identities 1..512, its line numbers) in a box
# whose dense centre forms stars, numbered 1, 2, ... as well: the stars of a
# snapshot are exactly 1..nstar_tot, many sharing an identity with a
# dark-matter particle; a restart from that snapshot is taken and writes the
# particle and gas files of the uninterrupted run byte for byte.
# A star count so close to the largest 4-byte identity that the next stars
# would pass it stops the run with status 1 instead of wrapping.
#   star_identities.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"

# 16^3 cells; density 1 is nH = 100 (4^3 dense cells at the centre, above
# n_star = 0.1), the rest 2000 times thinner at the same temperature.
mkdir ic
python3 - <<'PY'
with open("ic/ic_part", "w") as f:
    for k in range(512):
        x = [((k >> (3 * d)) % 8 + 0.5) / 8 - 0.5 for d in range(3)]
        f.write(" ".join("%.17g" % t for t in x + [0.0, 0.0, 0.0, 1.0 / 512]) + "\n")
PY
cat > run.nml <<NML
&run_params hydro=.true. pic=.true. poisson=.true. ncontrol=1 nstepmax=4 /
&init_params initfile(1)='$work/ic' nregion=2 region_type='square','square' x_center=0.5,0.5 y_center=0.5,0.5
 z_center=0.5,0.5 length_x=10.,0.25 length_y=10.,0.25 length_z=10.,0.25 exp_region=10.,10.
 d_region=0.0005,1. p_region=0.00005,0.1 /
&output_params noutput=1 tout=1e10 foutput=2 /
&amr_params levelmin=4 levelmax=4 ngridtot=8000 npartmax=2000 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' /
&physics_params n_star=0.1 eps_star=0.01 units_density=2.1842105263157896e-22 /
NML

go() {  # go <dir> [restart number]: status in <dir>/rc
  mkdir -p "$1"
  (cd "$1" && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" ../run.nml ${2:-} > log.txt 2>&1
   echo $? > rc)
}
go a
[ "$(cat a/rc)" = 0 ] && [ -f a/output_00003/info_00003.txt ] ||
  { say_fail "fixture" "exit status $(cat a/rc)"; tail -5 a/log.txt; finish star_identities; }

# Snapshot 2: identities by kind, read independently of the program.
python3 - "$examples" <<'PY' || say_fail "snapshot 2" "identities"
import glob, struct, sys
sys.path.insert(0, sys.argv[1])
import snapshot
dm, stars, counts = [], [], set()
for f in sorted(glob.glob("a/output_00002/part_00002.out*")):
    r = snapshot.records(f)
    counts.add(snapshot.ints(r[4])[0])
    for i, t in zip(snapshot.ints(r[15]), snapshot.reals(r[17])):
        (stars if t != 0.0 else dm).append(i)
nstar = counts.pop()
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("snapshot 2:", what)
        ok = False
check(not counts, "files disagree on nstar_tot")
check(sorted(dm) == list(range(1, 513)), "dark matter is not 1..512")
check(sorted(stars) == list(range(1, nstar + 1)), f"stars are not 1..nstar_tot = {nstar}")
check(len(set(dm) & set(stars)) > 0, "no star shares an identity with dark matter")
sys.exit(0 if ok else 1)
PY

# The restart from snapshot 2 and the uninterrupted run agree.
mkdir -p b && cp -r a/output_00001 a/output_00002 b/
go b 2
if [ "$(cat b/rc)" != 0 ]; then
  say_fail "restart" "exit status $(cat b/rc)"; grep -E "Identity|Particle|Restart" b/log.txt | head -5
else
  for f in a/output_00003/part_* a/output_00003/hydro_*; do
    cmp -s "$f" "b/${f#a/}" || say_fail "restart" "${f#a/} differs from the uninterrupted run"
  done
fi

# Star counters near the largest identity: the next stars would pass it.
mkdir -p c && cp -r a/output_00002 c/
for f in c/output_00002/part_00002.out*; do python3 "$here/particle_files.py" set "$f" 5 1 2147483640; done
go c 2
[ "$(cat c/rc)" = 1 ] || say_fail "overflow" "exit status $(cat c/rc), expected 1"
grep -qE "^ Error: [0-9]+ new stars on level 4 after nstar_tot = 2147483640 would number stars past 2147483647, the largest 4-byte identity$" c/log.txt ||
  { say_fail "overflow" "no message"; tail -5 c/log.txt; }
grep -q "Tot=\*" c/log.txt && say_fail "overflow" "the star count was printed wrapped"
finish star_identities
