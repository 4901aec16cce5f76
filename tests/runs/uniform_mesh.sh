#!/usr/bin/env bash
# examples/uniform_mesh.nml on 1 and 4 processes: the 16^3 cells of level 4
# are 512 grids at start-up and at the end, the run completes and writes
# snapshot 1 with one mesh file per process.
#   uniform_mesh.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
for np in 1 4; do
  run_dir "np$np" "$np" "$here/../../examples/uniform_mesh.nml" || continue
  out="$(cat "np$np/log.txt")"
  expect_in_order "np$np" ' Initial mesh structure' '~ Level  4 has +512 grids .*' \
    ' Mesh structure' '~ Level  4 has +512 grids .*' ' Run completed'
  for k in $(seq 1 "$np"); do
    [ -s "np$np/output_00001/amr_00001.out$(printf %05d "$k")" ] || say_fail "np$np" "no mesh file of process $k"
  done
done
finish uniform_mesh
