#!/usr/bin/env bash
# A restart reproduces the run byte for byte from every snapshot. A box of
# gas with self-gravity, 512 dark-matter particles, stars with thermal
# supernovae, a moving sink with its cloud of particles, and the halo finder
# on the particle density after each snapshot (its passes re-file the
# particles among levels and processes), on 1 and 4 processes: after a
# restart from each snapshot, every file of every later snapshot (timer and
# build-description files excepted) is the same. A longer run switches the
# multigrid's safe mode on for a level; restarts from the snapshots after
# the switch reproduce it too, since each snapshot keeps the switch.
#   restart_every_snapshot.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"

# 8^3 cells of 1 pc with a denser cube refined twice; density 1 is nH = 100,
# the velocity unit 1 km/s, T/mu 1000 K. Stars form about 0.1 per cell and
# step and explode 0.015 Myr (about three steps) later; the particles of an
# 8^3 lattice, shifted at random by up to a third of their spacing, make the
# halo finder's density.
mkdir -p ic
python3 - ic/ic_part <<'PY'
import random, sys
random.seed(7)
with open(sys.argv[1], "w") as f:
    for k in range(512):
        x = [((k >> (3 * d)) % 8 + 0.5) / 8 - 0.5 + random.uniform(-0.04, 0.04) for d in range(3)]
        f.write(" ".join("%.17g" % t for t in x + [0.0, 0.0, 0.0, 1.0 / 512]) + "\n")
PY
cat > run.nml <<NML
&run_params hydro=.true. poisson=.true. pic=.true. sink=.true. clumpfind=.true. ncontrol=1 nremap=2 nstepmax=8 /
&output_params noutput=1 tout=1e10 foutput=1 /
&amr_params levelmin=3 levelmax=5 ngridtot=20000 npartmax=4000 /
&init_params initfile(1)='$work/ic' nregion=2 region_type='square','square' x_center=0.5,0.3 y_center=0.5,0.6
 z_center=0.5,0.4 length_x=10.,0.3 length_y=10.,0.3 length_z=10.,0.3 exp_region=10.,10. d_region=1.,3. p_region=8.3,8.3 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' slope_type=1 /
&refine_params err_grad_d=0.3 floor_d=0.1 /
&poisson_params gravity_type=0 /
&physics_params eps_star=4e-4 eta_sn=0.1 t_sne=0.015 sf_log_properties=.true. units_length=3.08e18
 units_density=2.1842105263157896e-22 units_time=3.08e13 /
&sink_params accretion_scheme='bondi' c_acc=1e-3 d_sink=1e10 /
&clumpfind_params ivar_clump=0 density_threshold=2. /
NML
# One sink of 0.01 mass units near the centre, moving.
echo "0.01 -0.03 0.02 -0.01 0.3 -0.2 0.1 0 0 0" > ic_sink

for np in 1 4; do
  full="np$np"
  mkdir -p "$full"
  cp ic_sink "$full/"
  run_dir "$full" "$np" ../run.nml || continue
  s="$(cd "$full" && ls -d output_* | sort | tail -1)"
  last="$((10#${s#output_}))"
  # What the run is about: stars, the sink's cloud, clumps, and a level whose
  # safe mode a stalled V-cycle switched on before the last snapshot.
  grep -q " New star=" "$full/log.txt" || say_fail "$full" "no star formed"
  clouds="$(python3 - "$full"/output_00002/part_00002.out* <<'PY'
import struct, sys
n = 0
for path in sys.argv[1:]:
    data, at, recs = open(path, "rb").read(), 0, []
    while at < len(data):
        (size,) = struct.unpack_from("<i", data, at)
        recs.append(data[at + 4:at + 4 + size])
        at += size + 8
    (npart,) = struct.unpack("<i", recs[2])
    n += struct.unpack(f"<{npart}i", recs[15]).count(-1)
print(n)
PY
)"
  [ "${clouds:-0}" -gt 0 ] || say_fail "$full" "no cloud particle of sink 1 in snapshot 2"
  grep -q "Total number of density peaks found" "$full/log.txt" || say_fail "$full" "the halo finder found nothing"
  switched=0
  for ((k = 1; k < last; k++)); do
    grep -qs '^safe_mode.* 1' "$full/$(printf 'output_%05d/safe_mode_%05d' "$k" "$k").txt" && switched=1
  done
  [ "$switched" -eq 1 ] || say_fail "$full" "no snapshot before the last keeps a safe-mode switch"

  for ((k = 1; k < last; k++)); do restart_and_compare "$full" "$np" ../run.nml "$k"; done
done
finish restart_every_snapshot
