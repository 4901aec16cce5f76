#!/usr/bin/env bash
# Settings and initial sinks that would make a run crash, loop for ever,
# lose snapshots or change it without a word are refused at start-up: each
# case ends with status 1 on every process and its message, on 1 and 3
# processes, well within a time limit, and writes no snapshot.
#   bad_settings.sh <korvel3d> <runs dir>
# processes: 6
source "$(dirname "$0")/lib.sh" "$@"
status_wrapper

# case | extra command-line argument | namelist groups | status | line expected in the log
# [| lines of the initial-sink file ic_sink, ';' between lines]
# ('collected' marks a namelist error that ends with the two closing lines,
# 'alone' one that ends with "Aborting..." only).
refine='&refine_params /'
# A run with sinks: clouds of 33 particles.
sinks='&run_params sink=.true., hydro=.true. / &hydro_params / &amr_params levelmin=3, levelmax=4, ngridtot=1000, npartmax=100000 /'
names="should be none, bondi, threshold or flux"
light="above the speed of light, 2.99792E+10"
cases=(
  "restart-arg|-1|&run_params /|1|Error: the restart number should be 0 or above, got -1"
  "restart-key||&run_params nrestart=-2 /|1|Error: the restart number should be 0 or above, got -2"
  "ngridmax||&amr_params levelmin=3, levelmax=4, ngridmax=-5 /|collected|ngridmax should not be negative, got -5"
  "ngridtot||&amr_params levelmin=3, levelmax=4, ngridtot=-1000 /|collected|ngridtot should not be negative, got -1000"
  "npartmax||&amr_params levelmin=3, levelmax=4, ngridtot=1000, npartmax=-1 /|collected|npartmax should not be negative, got -1"
  "nparttot||&amr_params levelmin=3, levelmax=4, ngridtot=1000, nparttot=-7 /|collected|nparttot should not be negative, got -7"
  "nsinkmax||&run_params sink=.true. / &sink_params nsinkmax=-3 /|collected|nsinkmax should not be negative, got -3"
  "boxlen-zero||&amr_params levelmin=3, levelmax=4, ngridtot=1000, boxlen=0 /|collected|boxlen should be above 0, got 0.00000E+00"
  "boxlen-negative||&amr_params levelmin=3, levelmax=4, ngridtot=1000, boxlen=-2 /|collected|boxlen should be above 0, got -2.00000E+00"
  "smallc||&run_params hydro=.true. / &hydro_params smallc=0 /|collected|smallc should be above 0"
  "courant||&run_params hydro=.true. / &hydro_params courant_factor=-0.5 /|collected|courant_factor should be above 0"
  "gamma-one||&run_params hydro=.true. / &hydro_params gamma=1 /|collected|gamma should be above 1, got 1.00000E+00"
  "gamma-half||&run_params hydro=.true. / &hydro_params gamma=0.5 /|collected|gamma should be above 1, got 5.00000E-01"
  "gamma-negative||&run_params hydro=.true. / &hydro_params gamma=-1.4 /|collected|gamma should be above 1, got -1.40000E+00"
  "tout||&output_params tout=2e10,1e10,3e10 noutput=3 /|collected|tout should increase: tout(2) = 1.00000E+10 is not above tout(1) = 2.00000E+10"
  "aout||&output_params aout=0.5,0.5 noutput=2 /|collected|aout should increase: aout(2) = 5.00000E-01 is not above aout(1) = 5.00000E-01"
  "gr-poisson||&run_params gr=.true. cosmo=.true. /|collected|gr needs poisson"
  "gr-cosmo||&run_params gr=.true. poisson=.true. /|collected|gr needs cosmo"
  "gr-boundaries||&run_params gr=.true. poisson=.true. cosmo=.true. / &boundary_params nboundary=2, ibound_min=-1,+1, ibound_max=-1,+1, bound_type=2,2 /|collected|gr needs a periodic box without boundary regions, got nboundary = 2"
  "gr-boxlen||&run_params gr=.true. poisson=.true. cosmo=.true. / &amr_params levelmin=3, levelmax=4, ngridtot=1000, boxlen=2 /|collected|gr needs boxlen = 1, got 2.00000E+00"
  "gr-levelmin||&run_params gr=.true. poisson=.true. cosmo=.true. / &amr_params levelmin=1, levelmax=4, ngridtot=1000 /|collected|gr needs levelmin of at least 2, got 1"
  "delayed-cooling||&physics_params delayed_cooling=.true. /|1|Error: delayed cooling needs nvar >= ndim+3"
  "neq-chem||&physics_params neq_chem=.true. /|1|Error: neq_chem has no non-equilibrium solver in this build"
  "sf-virial||&physics_params sf_virial=.true. /|1|Error: sf_virial needs nvar >= ndim+3"
  "sink-debris||&run_params sink=.true. / &physics_params f_w=1 /|1|Error: sink particles and kinetic feedback (f_w > 0) cannot run together"
  "sink-create||&run_params sink=.true. / &sink_params create_sinks=.true., accretion_scheme='bondi', d_sink=1. /|1|sink creation and accretion require hydro to be turned on"
  "sink-gr||&run_params sink=.true., gr=.true., poisson=.true., cosmo=.true. / &clumpfind_params density_threshold=1. /|collected|gr does not run with sink particles"
  "units-density||&run_params hydro=.true. / &hydro_params / &physics_params cooling=.true., units_density=0 /|collected|units_density should be above 0, got 0.00000E+00"
  "units-time||&physics_params units_time=-1 /|collected|units_time should be above 0, got -1.00000E+00"
  "eta-sn||&run_params hydro=.true. / &hydro_params / &physics_params eta_sn=2, eps_star=0.1 /|collected|eta_sn should lie between 0 and 1, got 2.00000E+00"
  "f-w||&physics_params f_w=-1 /|collected|f_w should not be negative, got -1.00000E+00"
  "ir-cloud||&run_params sink=.true. / &amr_params levelmin=3, levelmax=4, ngridtot=1000, npartmax=100000 / &sink_params ir_cloud=-1 /|collected|ir_cloud should not be negative, got -1"
  "ir-cloud-huge||&run_params sink=.true. / &amr_params levelmin=3, levelmax=4, ngridtot=1000, npartmax=100000 / &sink_params ir_cloud=1000 /|collected|ir_cloud = 1000 gives every sink a cloud of more than npartmax = 100000 particles"
  "nsinkmax-huge||&run_params sink=.true. / &amr_params levelmin=3, levelmax=4, ngridtot=1000, npartmax=100000 / &sink_params nsinkmax=2000000000 /|collected|nsinkmax should be at most 715827882 (sink sums over processes count nsinkmax values per level or coordinate), got 2000000000"
  "cone-angle||&run_params lightcone=.true. / &lightcone_params thetay_cone=91 /|alone|thetay_cone should lie strictly between 0 and 90 (degrees), got 9.10000E+01"
  "imovout||&movie_params movie=.true., imovout=2000000000, tendmov=1 /|collected|imovout should be at most 99999 (frame numbers have five digits), got 2000000000"
  "tout-short||&output_params tout=1e10,2e10 noutput=3 /|collected|tout should increase: tout(3) = 0.00000E+00 is not above tout(2) = 2.00000E+10"
  "grafic-filetype||&run_params cosmo=.true., pic=.true. / &init_params initfile(1)='../ic' / &amr_params levelmin=3, levelmax=3, ngridtot=1000, nparttot=1000 /|1|The directory holds grafic cubes: set filetype='grafic' in &init_params"
  "imov-negative||&movie_params movie=.true., imovout=4, tendmov=1, imov=-7 /|collected|imov should be 0 or above, got -7"
  "imov-no-tables||&movie_params movie=.true., imov=0 /|collected|imov should be above imovout = 0 when there are no movie frames (imovout below 1), got 0"
  "t2max||&run_params hydro=.true. / &hydro_params / &physics_params cooling=.true., t2max=0 /|collected|t2max should be above 0 with cooling, got 0.00000E+00"
  "t-star||&run_params hydro=.true. / &hydro_params / &physics_params t_star=-1, eps_star=0 /|collected|t_star should not be negative, got -1.00000E+00"
  "ir-cloud-massive||$sinks &sink_params ir_cloud=1, ir_cloud_massive=-1 /|1|Error in sink_params: ir_cloud_massive should not be negative, got -1"
  "accretion-scheme||$sinks &sink_params ir_cloud=1, accretion_scheme='bogus' /|1|Error in sink_params: accretion_scheme = 'bogus' $names"
  "c-acc||$sinks &sink_params ir_cloud=1, accretion_scheme='bondi', c_acc=-5 /|1|Error in sink_params: c_acc should not be negative (-1, the default, stands for 0.75), got -5.00000E+00"
  "ic-sink-mass||$sinks &sink_params ir_cloud=1 /|1|Error: line 2 of ic_sink gives the sink a mass of 1.00000+300, above 4.49378E+20, the mass whose Schwarzschild radius 2 G m / c^2 is the box size|0.1 0 0 0 0 0 0 0 0 0;1e300 0.1 0.1 0.1 0 0 0 0 0 0"
  "ic-sink-speed||$sinks &sink_params ir_cloud=1 /|1|Error: line 1 of ic_sink gives the sink a speed of 3.00000E+10, $light|0.1 0 0 0 0 3e10 0 0 0 0"
)
# Grafic cubes of 8^3 cells for the start that leaves out filetype.
python3 "$2/../../examples/gaussian_ic.py" --n 8 ic > /dev/null || exit 1

prepare() {  # prepare <np> <case>: writes the namelist (and ic_sink) and runs korvel3d
  local np="$1" row="$2" name arg groups status line sinks
  IFS='|' read -r name arg groups status line sinks <<<"$row"
  local dir="np$np-$name"
  mkdir -p "$dir"
  [ -n "$sinks" ] && tr ';' '\n' <<<"$sinks" > "$dir/ic_sink"
  # Defaults for the groups a case does not give; the first group of a name wins.
  {
    echo "$groups" | sed 's# / #/\n#g'
    echo "&run_params /"
    echo "&init_params /"
    echo "$refine"
    echo "&amr_params levelmin=3, levelmax=4, ngridtot=1000 /"
  } > "$dir/run.nml"
  local args=(run.nml)
  [ -n "$arg" ] && args+=("$arg")
  cd "$dir" && limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$wrap" "$exe" "${args[@]}" > log.txt 2>&1
  echo $? > rc
}

check() {  # check <np> <case>
  local np="$1" row="$2" name arg groups status line
  IFS='|' read -r name arg groups status line _ <<<"$row"
  local dir="np$np-$name" rc all ones
  rc="$(cat "$dir/rc")"
  [ "$rc" = 0 ] || { echo "FAIL [$name np=$np]: mpirun ended with status $rc"; tail -5 "$dir/log.txt"; fail=1; return; }
  # Every process ends with status 1, in order (no abort).
  all="$(rank_statuses "$dir" "$np")"
  ones="$(printf '1 %.0s' $(seq "$np"))"
  [ "$all" = "$ones" ] || { echo "FAIL [$name np=$np]: exit status of the processes '$all', expected '$ones'"; tail -5 "$dir/log.txt"; fail=1; return; }
  ls -d "$dir"/output_* > /dev/null 2>&1 && { echo "FAIL [$name np=$np]: a snapshot was written"; fail=1; }
  grep -qxF -- " $line" "$dir/log.txt" || { echo "FAIL [$name np=$np]: missing line ' $line'"; tail -8 "$dir/log.txt"; fail=1; }
  if [ "$status" = collected ] || [ "$status" = alone ]; then
    grep -qx ' Error in the namelist:\?' "$dir/log.txt" || { echo "FAIL [$name np=$np]: no 'Error in the namelist'"; fail=1; }
    grep -qxF ' Aborting...' "$dir/log.txt" || { echo "FAIL [$name np=$np]: no 'Aborting...'"; fail=1; }
  fi
  # A fault found alone does not end with the words for many errors.
  if [ "$status" = alone ] && grep -qF 'Too many errors' "$dir/log.txt"; then
    echo "FAIL [$name np=$np]: 'Too many errors in the namelist' after a single fault"; fail=1
  fi
  # One message, from process 1 only.
  [ "$(grep -cxF -- " $line" "$dir/log.txt")" = 1 ] || { echo "FAIL [$name np=$np]: message printed more than once"; fail=1; }
}

# The runs mostly wait for MPI to start: a few at a time.
for np in 1 3; do
  for c in "${cases[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n; done
    ( prepare "$np" "$c" ) &
  done
done
wait
for np in 1 3; do
  for c in "${cases[@]}"; do check "$np" "$c"; done
done

# A schedule longer than the tables is cut, and the log says so; the run
# itself goes on. tend/delta_tout = 1e12/1e8 = 10000 outputs; the tables
# hold 1000.
mkdir -p cut && cd cut
cat > run.nml <<'NML'
&run_params nstepmax=1 /
&init_params /
&output_params tend=1e12, delta_tout=1e8 /
&amr_params levelmin=3, levelmax=3, ngridtot=1000 /
NML
limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n 1 "$exe" run.nml > log.txt 2>&1
rc=$?
[ "$rc" = 0 ] || { echo "FAIL [cut]: exit status $rc"; tail -5 log.txt; fail=1; }
grep -qxF " Warning: noutput = 10000 is cut to 1000, the size of the output tables" log.txt ||
  { echo "FAIL [cut]: no warning"; grep -i noutput log.txt; fail=1; }
cd ..

# A light cone needs an expanding universe: without cosmo the run goes on,
# says once that it writes none, and writes none.
mkdir -p cone && cd cone
cat > run.nml <<'NML'
&run_params nstepmax=2, lightcone=.true. /
&init_params /
&output_params foutput=1 /
&amr_params levelmin=3, levelmax=3, ngridtot=1000 /
NML
limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n 1 "$exe" run.nml > log.txt 2>&1
rc=$?
[ "$rc" = 0 ] || { echo "FAIL [cone]: exit status $rc"; tail -5 log.txt; fail=1; }
[ "$(grep -cxF " Warning: lightcone without cosmo: no light cone is written" log.txt)" = 1 ] ||
  { echo "FAIL [cone]: the notice is not printed once"; grep -i cone log.txt; fail=1; }
ls -d cone_* > /dev/null 2>&1 && { echo "FAIL [cone]: cone files written"; fail=1; }
cd ..

# A frame number above imovout is where the counter stands after the last
# frame: the run goes on and writes no frame, although every frame time has
# passed (tendmov = 1e-30); frame imovout itself is written.
for imov in 4 5; do
  mkdir -p "imov$imov" && cd "imov$imov"
  cat > run.nml <<NML
&run_params nstepmax=2 /
&init_params /
&amr_params levelmin=3, levelmax=3, ngridtot=1000 /
&movie_params movie=.true., imovout=4, tendmov=1e-30, imov=$imov, deltax_frame=1.,0., deltay_frame=1.,0. /
NML
  limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n 1 "$exe" run.nml > log.txt 2>&1
  rc=$?
  [ "$rc" = 0 ] || { echo "FAIL [imov=$imov]: exit status $rc"; tail -5 log.txt; fail=1; }
  cd ..
done
[ -f imov4/movie1/info_00004.txt ] || { echo "FAIL [imov=4]: frame 4 not written"; fail=1; }
ls -d imov5/movie* > /dev/null 2>&1 && { echo "FAIL [imov=5]: a frame was written"; fail=1; }
grep -q "Computing and dumping movie frame" imov5/log.txt && { echo "FAIL [imov=5]: a frame was computed"; fail=1; }

if [ "$fail" -eq 0 ]; then echo "bad_settings: all checks passed"; fi
exit "$fail"
