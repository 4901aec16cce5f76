#!/usr/bin/env bash
# Each star explodes once: one star of 100 solar masses in a uniform 100 pc
# box of gas at n_H = 1 and 1e4 K with cooling, on levels 4 to 6; its 1e51
# erg refine the mesh around it to level 6, and the cooled gas soon allows
# long coarse steps. The star explodes in the first step after a restart and
# must write exactly one supernova row and lose eta_sn of its mass once,
# whether the particle file says it was born on level 4 (it is then held on
# finer levels after the blast) or on level 6 (held on the coarser level 4
# when it explodes, with no level-6 grid yet).
#   supernova_once.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"

# Length unit 1 pc, density unit n_H = 1, velocity unit 1 km/s; pressure
# 83.2 is T/mu = 1e4 K. The star weighs 3134 mass units (100 solar masses)
# and ejects a tenth of it.
namelist() {  # namelist <nstepmax>
  cat <<NML
&run_params hydro=.true. ncontrol=1 nremap=4 nstepmax=$1 /
&amr_params levelmin=4 levelmax=6 ngridtot=30000 npartmax=100 boxlen=100. /
&init_params nregion=1 region_type='square' x_center=50. y_center=50. z_center=50.
 length_x=1000. length_y=1000. length_z=1000. exp_region=10. d_region=1. p_region=83.2 /
&output_params noutput=1 tout=1e10 /
&hydro_params gamma=1.6666666666666667 courant_factor=0.8 slope_type=1 riemann='hllc' /
&refine_params err_grad_p=0.3 floor_p=100. interpol_type=1 interpol_var=0 /
&physics_params cooling=.true. t_star=1.0 n_star=1e8 eta_sn=0.1 t_sne=0.0 sf_log_properties=.true.
 units_length=3.08e18 units_density=2.1842105263157896e-24 units_time=3.08e13 /
NML
}
mass=3134.0
# Centre of a level-6 cell near the middle of the box.
xc=50.78125

mkdir -p start
namelist 1 > start/run.nml
run_dir start 2 run.nml || exit 1
[ -d start/output_00001 ] || { say_fail "start" "no snapshot written"; exit 1; }
tr="$(python3 "$examples/sedov_star.py" time start/output_00001)"
tp="$(python3 -c "print(repr($tr + 1e-9))")"

for level in 4 6; do
  d="born$level"
  mkdir -p "$d"
  cp -r start/output_00001 "$d/"
  python3 "$examples/sedov_star.py" add-star "$d/output_00001" $xc $xc $xc $mass "$tp" $level || exit 1
  namelist 12 > "$d/run.nml"
  run_dir "$d" 2 run.nml 1 || continue
  grep -qE "^ Level  6 has" "$d/log.txt" || say_fail "$d" "the blast never refined to level 6"
  rows="$(cat "$d"/output_*/stars_* 2>/dev/null | grep -v '^#' | awk '$1 == 1' | wc -l)"
  [ "$rows" -eq 1 ] || say_fail "$d" "$rows supernova rows, expected 1"
  # The mass after the ejection, in the row, is 0.9 of the star's.
  python3 - "$d" "$mass" <<'PY' || say_fail "$d" "the star's mass after the supernova is not 0.9 of its birth mass"
import glob, sys
rows = [l.split() for f in glob.glob(sys.argv[1] + '/output_*/stars_*') for l in open(f) if not l.startswith('#')]
rows = [r for r in rows if r[0] == '1']
sys.exit(0 if rows and abs(float(rows[-1][3]) - 0.9 * float(sys.argv[2])) <= 1e-12 * float(sys.argv[2]) else 1)
PY
done
finish supernova_once
