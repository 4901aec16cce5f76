#!/usr/bin/env bash
# Whole-run timings of movie frames (bench/movie.nml: five 512^2 projections
# of a 128^3 mesh with 10^6 particles) and light-cone shells
# (bench/light_cone.nml: 10^6 particles), on 1 and 4 processes. Prints the
# seconds per frame and per shell and their share of a coarse step.
#   bench/movie_cone.sh [korvel3d]   (default: build/korvel3d, a Release build)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:-$here/../build/korvel3d}"
[ -x "$exe" ] || { echo "no korvel3d at $exe: build it first (scripts/run.sh builds build/korvel3d)"; exit 1; }
mpiflags=(--oversubscribe)
[ "$(id -u)" -eq 0 ] && mpiflags+=(--allow-run-as-root)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

mkdir -p movie/ic cone
python3 - <<'PY'
import random
rng = random.Random(5)
with open("movie/ic/ic_part", "w") as f:
    for _ in range(1000000):
        f.write("%.9f %.9f %.9f %.5f %.5f %.5f 1e-6\n" % tuple(
            [rng.random() - 0.5 for _ in range(3)] + [rng.uniform(-0.5, 0.5) for _ in range(3)]))
PY
python3 "$here/../examples/light_cone.py" ic cone/ic 1000000 7 || exit 1

timer() {  # timer <log> <name>: seconds of the timer (the slowest process)
  awk -v n="$2" '$NF == n && $1 ~ /^[0-9.]+$/ {print (NF >= 9 ? $3 : $1); exit}' "$1"
}
run() {  # run <dir> <np> <namelist> <log>
  (cd "$1" && "${MPIEXEC:-mpirun}" "${mpiflags[@]}" -n "$2" "$exe" "$3" > "$4" 2>&1) ||
    { echo "FAIL: $1 on $2 processes"; tail -20 "$1/$4"; exit 1; }
}
for np in 1 4; do
  run movie "$np" "$here/movie.nml" "log$np.txt"
  log="movie/log$np.txt"
  frames=$(( $(grep -c "Computing and dumping movie frame" "$log") / 5 ))
  steps="$(grep -c "Main step=" "$log")"
  awk -v m="$(timer "$log" movie)" -v tot="$(timer "$log" TOTAL)" -v f="$frames" -v s="$steps" -v np="$np" \
    'BEGIN {printf "frame, %d processes: %.3f s per frame (%d frames), %.0f%% of a coarse step (%.3f s)\n",
            np, m / f, f, 100 * (m / f) / (tot / s), tot / s}'

  sed 's/lightcone=.true./lightcone=.false./' "$here/light_cone.nml" > cone/off.nml
  run cone "$np" "$here/light_cone.nml" "on$np.txt"
  run cone "$np" off.nml "off$np.txt"
  shells="$(grep -c "Computing and dumping lightcone" "cone/on$np.txt")"
  steps="$(grep -c "Main step=" "cone/on$np.txt")"
  awk -v on="$(timer "cone/on$np.txt" io)" -v off="$(timer "cone/off$np.txt" io)" \
    -v tot="$(timer "cone/off$np.txt" TOTAL)" -v n="$shells" -v s="$steps" -v np="$np" \
    'BEGIN {printf "light cone, %d processes: %.3f s per shell (%d shells), %.0f%% of a coarse step with its snapshot (%.3f s)\n",
            np, (on - off) / n, n, 100 * ((on - off) / n) / (tot / s), tot / s}'
done
