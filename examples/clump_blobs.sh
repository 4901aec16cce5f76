#!/usr/bin/env bash
# Clump catalogues of three Gaussian blobs: gas at rest on a uniform 32^3
# level from grafic cubes written here, density 1 + 100 G1 + 50 G2 + 3 G3
# (Gaussians of 2 cells width at cell centres, blobs 1 and 2 eight cells
# apart, blob 3 across the periodic corner), density_threshold 2,
# relevance_threshold 1.5, catalogues of the first snapshot on 1 and 8
# processes. Checks: three relevant clumps, and the same rows (without the
# index and parent columns, which number peaks by process) on both counts.
#   examples/clump_blobs.sh [korvel3d] [--reduced]   (default: build/korvel3d, built by scripts/run.sh)
# --reduced: 16^3 cells (blobs 1 and 2 still eight cells apart), on 1 and 4
# processes (the ctest run).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"

if [ "${2:-}" = --reduced ]; then
  n=16 level=4 blobs=(100,4,8,8 50,12,8,8 3,15,0,14) counts=(1 4)
else
  n=32 level=5 blobs=(100,10,16,16 50,18,16,16 3,31,0,30) counts=(1 8)
fi
python3 "$here/blob_cubes.py" $n ic "${blobs[@]}" || exit 1
cat > run.nml <<NML
&run_params hydro=.true. clumpfind=.true. /
&init_params filetype='grafic', initfile(1)='$work/ic' /
&output_params noutput=1 tout=1e-6 /
&amr_params levelmin=$level levelmax=$level ngridtot=20000 /
&hydro_params riemann='hllc' slope_type=1 /
&clumpfind_params density_threshold=2., relevance_threshold=1.5, clinfo=.true. /
NML
fail=0
for np in "${counts[@]}"; do
  mkdir -p "np$np"
  ( cd "np$np" && mpirun "${mpiflags[@]}" -n "$np" "$exe" ../run.nml > log.txt 2>&1 ) ||
    { echo "FAIL: run on $np processes"; tail -20 "np$np/log.txt"; exit 1; }
  # Rows without index (columns 1-8) and parent (columns 13-23), sorted.
  cat "np$np"/output_00001/clump_00001.txt* | grep -v index | cut -c9-12,24- | sort > "rows$np.txt"
  grep -F "relevant peaks" "np$np/log.txt"
done
cat rows1.txt
[ "$(wc -l < rows1.txt)" -eq 3 ] || { echo "FAIL: $(wc -l < rows1.txt) clumps, expected 3"; fail=1; }
last="${counts[1]}"
cmp -s rows1.txt "rows$last.txt" || { echo "FAIL: rows differ between 1 and $last processes"; diff rows1.txt "rows$last.txt"; fail=1; }
[ "$fail" -eq 0 ] && echo "clump_blobs: 1 and $last processes list the same 3 clumps"
exit "$fail"
