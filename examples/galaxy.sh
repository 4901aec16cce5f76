#!/usr/bin/env bash
# Galaxy formation in a small cosmological box (examples/galaxy.nml): dark
# matter and gas from a Gaussian random field (examples/gaussian_ic.py: 16^3,
# 2 h^-1 Mpc, BBKS spectrum, sigma8 0.8, Einstein-de Sitter, fixed seed, from
# a = 0.015), levels 4 to 8 refined on mass, primordial cooling under the
# ultraviolet background, star formation above 0.1 H/cc and 200 times the
# mean baryon density, thermal supernova feedback, the halo finder and
# sinks with Bondi accretion, to a = 0.12 (z = 7.3) on 4 processes. The
# check (examples/galaxy_check.py) fails unless the baryons (gas + stars +
# sinks) keep their mass to round-off, no cell has a non-positive density
# or a negative pressure, every star formed in gas above the threshold and
# most stars sit in the catalogued haloes, and
# with GALAXY_COUNTS="4 1" the two process counts agree (the dark matter
# before the first stars, the stellar mass at the end); then
# examples/galaxy_plots.py draws the projected gas with the stars, the
# density-temperature diagram and the star-formation history of the first
# run into the picture directory.
#   examples/galaxy.sh [korvel3d] [picture directory, default ./galaxy_pictures]
# Pictures need numpy and matplotlib (scripts/setup.sh pictures installs
# them); GALAXY_PICTURES=auto skips them when missing, =no never draws.
# Other sizes (the test suite's reduced run; a larger box at the same
# resolution with GALAXY_N=32 GALAXY_BOX=4 GALAXY_LEVELMIN=5
# GALAXY_LEVELMAX=9): GALAXY_N (particles and cells per side), GALAXY_BOX
# (h^-1 Mpc), GALAXY_ASTART, GALAXY_LEVELMIN, GALAXY_LEVELMAX, GALAXY_AOUT
# (snapshot expansion factors after the start), GALAXY_COUNTS (process
# counts, the first one drawn), GALAXY_PHYSICS (key=value settings that
# replace those of the namelist, e.g. "n_star=0.02").
set -u
here="$(cd "$(dirname "$0")" && pwd)"
pictures="$(realpath -m "${2:-galaxy_pictures}")"
source "$here/lib.sh" "${1:-}"
export PYTHONDONTWRITEBYTECODE=1
n="${GALAXY_N:-16}" box="${GALAXY_BOX:-2}" astart="${GALAXY_ASTART:-0.015}"
levelmin="${GALAXY_LEVELMIN:-4}" levelmax="${GALAXY_LEVELMAX:-8}"
aout="${GALAXY_AOUT:-0.08,0.1,0.12}" counts="${GALAXY_COUNTS:-4}" draw="${GALAXY_PICTURES:-yes}"

# A python with numpy and matplotlib for the pictures (the check needs neither).
plotpy=""
if [ "$draw" != no ]; then
  for py in python3 /usr/bin/python3; do
    if "$py" -c 'import numpy, matplotlib' 2> /dev/null; then plotpy="$py"; break; fi
  done
  if [ -z "$plotpy" ] && [ "$draw" = yes ]; then
    echo "FAIL: no python3 with numpy and matplotlib for the pictures (scripts/setup.sh pictures installs them;"
    echo "      GALAXY_PICTURES=no runs without pictures)"
    exit 1
  fi
fi

python3 "$here/gaussian_ic.py" --n "$n" --box "$box" --astart "$astart" --sigma8 0.8 --seed 4242 ic || exit 1
noutput=$(( $(tr -cd ',' <<< "$aout" | wc -c) + 1 ))
# Room for sixteen particles per initial one: the dark matter, the stars and
# the clouds of every sink (a few thousand particles each).
sed -e "s/^levelmin=.*/levelmin=$levelmin/" -e "s/^levelmax=.*/levelmax=$levelmax/" \
    -e "s/^nparttot=.*/nparttot=$((16 * n * n * n))/" -e "s/^noutput=.*/noutput=$noutput/" \
    -e "s/^aout=.*/aout=$aout/" "$here/galaxy.nml" > run.nml
for setting in ${GALAXY_PHYSICS:-}; do
  grep -q "^${setting%%=*}=" run.nml || { echo "FAIL: no ${setting%%=*} in galaxy.nml"; exit 1; }
  sed -i "s/^${setting%%=*}=.*/$setting/" run.nml
done
fail=0
runs=()
for np in $counts; do
  mkdir -p "np$np"
  start=$(date +%s)
  (cd "np$np" && ln -sfn ../ic ic && "${MPIEXEC:-mpirun}" "${mpiflags[@]}" -n "$np" "$exe" ../run.nml > log.txt 2>&1) ||
    { echo "FAIL: the run on $np processes ended with an error"; tail -20 "np$np/log.txt"; exit 1; }
  echo "$np processes: $(( $(date +%s) - start )) s wall, $(grep -c '^ Fine step' "np$np/log.txt") fine-step lines," \
       "last: $(grep '^ Fine step' "np$np/log.txt" | tail -1 | sed 's/^ *//')"
  runs+=("np$np")
done
python3 "$here/galaxy_check.py" run.nml "${runs[@]}" || fail=1
if [ -n "$plotpy" ]; then
  "$plotpy" "$here/galaxy_plots.py" run.nml "${runs[0]}" "$pictures" || fail=1
  for png in gas_stars density_temperature star_formation_history; do
    [ -s "$pictures/$png.png" ] || { echo "FAIL: no picture $pictures/$png.png"; fail=1; }
  done
elif [ "$draw" != no ]; then
  echo "pictures skipped: no python3 with numpy and matplotlib"
fi
exit "$fail"
