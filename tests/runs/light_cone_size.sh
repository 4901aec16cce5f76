#!/usr/bin/env bash
# What a light cone will write and walk is estimated at start-up, and a
# cone whose files cannot fit or whose walk would take hours is refused
# before the first step. A dark-matter box of 2 h^-1 Mpc (16^3 particles
# from a = 0.015, Einstein-de Sitter, h = 0.7) run to a = 0.15 on 1 and 4
# processes under a 3 GB memory limit:
# - a cone of 20 degrees from zmax_cone = 6.5 would write ~4.5e11 particle
#   images (12 TB) and walk ~1e8 box copies per batch of particles: every
#   process ends with status 1 before the first step, naming the three
#   keys, the estimate and the free space, and the walk, with no allocation
#   error, no step and no file written;
# - a cone of 89.9 x 0.001 degrees, ~2 GB of images, would walk ~1e15 box
#   copies (the walk spans tan(89.9) times the distance): refused the same
#   way by its walk alone, where it used to walk for hours;
# - the same cone of 0.1 degrees completes, prints its estimate and its
#   walk, and writes no more bytes than the estimate.
# The estimates are checked against the Einstein-de Sitter distance
# d = 2 c/H0 (1 - 1/sqrt(1+z)) and the solid angle 4 asin(sin^2 theta).
#   light_cone_size.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
status_wrapper
python3 "$here/../../examples/gaussian_ic.py" --n 16 --box 2 --astart 0.015 --seed 4242 ic > /dev/null || exit 1

# write_nml <dir> <thetay> [thetaz, default thetay]
write_nml() {
  mkdir -p "$1"
  cat > "$1/run.nml" <<NML
&run_params cosmo=.true. pic=.true. poisson=.true. lightcone=.true. nremap=5 ncontrol=10 /
&amr_params levelmin=4 levelmax=8 ngridtot=400000 nparttot=200000 /
&refine_params m_refine=10*8. /
&init_params filetype='grafic' initfile(1)='../ic' /
&output_params noutput=4 aout=0.08,0.1,0.12,0.15 /
&lightcone_params zmax_cone=6.5 thetay_cone=$2 thetaz_cone=${3:-$2} /
NML
}

# run_limited <dir> <np>: korvel3d on np processes under the memory limit;
# the status of each process in <dir>/rc.<rank>, mpirun's in <dir>/rc.
# AddressSanitizer reserves terabytes of address space for its shadow memory,
# which any limit on virtual memory refuses: a sanitized build runs unlimited.
memory_limit=3000000
ldd "$exe" 2>/dev/null | grep -q libasan && memory_limit=unlimited
run_limited() {
  (cd "$1" && ulimit -v "$memory_limit" &&
    limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n "$2" "$wrap" "$exe" run.nml > log.txt 2>&1
   echo $? > rc)
}

# expected <angle> <key> <np>: the estimate of the cone, images or bytes of
# np processes' files.
expected() {
  python3 - "$@" <<'PY'
import math, sys
angle, key, np = float(sys.argv[1]), sys.argv[2], int(sys.argv[3])
coverh0 = 299792.5 / 70.0
d = lambda z: 2.0 * coverh0 * (1.0 - 1.0 / math.sqrt(1.0 + z))
lbox = 2.0 / 0.7
omega = 4.0 * math.asin(math.sin(math.radians(angle)) ** 2)
images = 16 ** 3 / lbox ** 3 * omega * (d(6.5) ** 3 - d(1.0 / 0.15 - 1.0) ** 3) / 3.0
per = images / np
size = np * (36 + 28 * per + 56 * math.ceil(per / 65536))
print('%.6e' % (images if key == 'images' else size))
PY
}

# close <label> <got> <want>: within 1e-3. The run's distances are good to
# ~5e-6 (Romberg stops at an estimated 1e-6), and the shell volume, a
# difference of cubes d2^3 - d1^3 with d1^3 = 0.9 d2^3, multiplies that by
# 3 d^3 / (d2^3 - d1^3) ~ 30.
close() {
  python3 -c "import sys; g, w = float(sys.argv[1]), float(sys.argv[2]); sys.exit(abs(g - w) > 1e-3 * w)" "$2" "$3" ||
    say_fail "$1" "$2, expected $3"
}

num='[0-9]\.[0-9]{5}E[+-][0-9]{2}'
keys20='zmax_cone = 6\.50000E\+00, thetay_cone = 2\.00000E\+01, thetaz_cone = 2\.00000E\+01'
keysthin='zmax_cone = 6\.50000E\+00, thetay_cone = 8\.99000E\+01, thetaz_cone = 1\.00000E-03'

# refused_at_start <dir> <np>: every process ended with status 1 before the
# first step, with no allocation error and no file written.
refused_at_start() {
  [ "$(cat $1/rc)" = 0 ] || say_fail $1 "mpirun ended with status $(cat $1/rc)"
  [ "$(rank_statuses "$1" "$2")" = "$(printf '1 %.0s' $(seq "$2"))" ] ||
    say_fail "$1" "process statuses '$(rank_statuses "$1" "$2")', all should be 1"
  grep -q "Error allocating" $1/log.txt && say_fail $1 "an allocation failed"
  grep -qE "Fine step=|Main step=|Starting time integration" $1/log.txt && say_fail $1 "the run started its steps"
  ls -d $1/output_* $1/cone_* > /dev/null 2>&1 && say_fail $1 "files were written"
}

# walk_refused <dir> <keys>: the refusal of the walk, once.
walk_refused() {
  out="$(cat $1/log.txt)"
  expect_in_order $1 \
    "~ Light cone walk: $num box copies over 1 shells, [0-9]+ batches of particles on the busiest process" \
    "~ Error: the light cone of $2 would walk $num box copies over 1 shells," \
    "~ for each of [0-9]+ batches of particles on a process: $num batch copies, more than the 8\.00000E\+09 one process walks in about an hour;" \
    " a smaller zmax_cone, thetay_cone or thetaz_cone walks fewer copies, more processes fewer batches"
  [ "$(grep -c "would walk" $1/log.txt)" = 1 ] || say_fail $1 "the refusal of the walk is not printed once"
}

for np in 1 4; do
  wide="wide-np$np" narrow="narrow-np$np"
  # The 20-degree cone: refused at start.
  write_nml "$wide" 20.
  free="$(python3 -c 'import shutil, sys; print(shutil.disk_usage(sys.argv[1]).free)' "$wide")"
  run_limited "$wide" "$np"
  out="$(cat $wide/log.txt)"
  refused_at_start "$wide" "$np"
  walk_refused "$wide" "$keys20"
  if python3 -c "import sys; sys.exit(int(sys.argv[1]) < 1.3e13)" "$free"; then
    echo "SKIP [$wide]: $free bytes free, more than the cone needs"
  else
    expect_in_order $wide \
      "~ Light cone estimate: $num particle images, $num bytes of cone files from z = 6\.50000E\+00 to z = 5\.66667E\+00 \($keys20\)" \
      "~ Error: the light cone of $keys20 would write about $num particle images, $num bytes of cone files," \
      "~ more than the $num bytes free in the file system of the working directory;" \
      " a smaller zmax_cone, thetay_cone or thetaz_cone writes fewer"
    [ "$(grep -c "would write about" <<<"$out")" = 1 ] || say_fail $wide "the refusal of the files is not printed once"
    err="$(grep "would write about" <<<"$out")"
    close "$wide images" "$(sed -E 's/.*about ([^ ]+) particle images.*/\1/' <<<"$err")" "$(expected 20 images "$np")"
    close "$wide bytes" "$(sed -E 's/.*images, ([^ ]+) bytes.*/\1/' <<<"$err")" "$(expected 20 bytes "$np")"
  fi

  # The thin wide cone: refused by its walk alone.
  thin="thin-np$np"
  write_nml "$thin" 89.9 0.001
  run_limited "$thin" "$np"
  refused_at_start "$thin" "$np"
  walk_refused "$thin" "$keysthin"
  # (~2 GB of files: where they fit, the walk alone refuses the cone)
  if python3 -c "import sys; sys.exit(int(sys.argv[1]) < 1e10)" "$free"; then
    grep -q "would write about" $thin/log.txt && say_fail $thin "refused for its files"
  fi

  # The 0.1-degree cone: runs to its end within its estimate.
  write_nml "$narrow" 0.1
  run_limited "$narrow" "$np"
  out="$(cat $narrow/log.txt)"
  [ "$(rank_statuses "$narrow" "$np")" = "$(printf '0 %.0s' $(seq "$np"))" ] ||
    { say_fail "$narrow" "process statuses '$(rank_statuses "$narrow" "$np")'"; tail -5 "$narrow/log.txt"; }
  expect_line " Run completed" $narrow
  grep -qE "^ Light cone walk: $num box copies over 1 shells, [0-9]+ batches of particles on the busiest process$" \
    <<<"$out" || say_fail $narrow "no count of the walk"
  est="$(grep "^ Light cone estimate:" <<<"$out")"
  close "$narrow images" "$(sed -E 's/.*estimate: ([^ ]+) particle images.*/\1/' <<<"$est")" "$(expected 0.1 images "$np")"
  close "$narrow bytes" "$(sed -E 's/.*images, ([^ ]+) bytes.*/\1/' <<<"$est")" "$(expected 0.1 bytes "$np")"
  written="$(find "$narrow" -path "$narrow/cone_*" -name '*.out0000?' -printf '%s\n' | awk '{s += $1} END {print s + 0}')"
  [ "$written" -gt 0 ] || say_fail $narrow "no cone file written"
  python3 -c "import sys; sys.exit(float(sys.argv[1]) > float(sys.argv[2]))" "$written" "$(expected 0.1 bytes "$np")" ||
    say_fail $narrow "$written bytes of cone files, more than the estimate"
done
finish light_cone_size
