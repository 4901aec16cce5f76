#!/usr/bin/env bash
# Clump catalogues of three Gaussian blobs, examples/clump_blobs.sh at
# reduced size (16^3 cells) on 1 and 4 processes: three relevant clumps, and
# the same rows (position, density, mass, ...) on both process counts.
#   clump_blobs.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
bash "$here/../../examples/clump_blobs.sh" "$exe" --reduced || fail=1
finish clump_blobs
