#!/usr/bin/env bash
# A sink forms in a collapsing Bonnor-Ebert sphere, examples/sink_collapse.sh
# at reduced size (16^3 cells, levels 4 to 6) on 4 processes: one formation
# line with one sink, the sink at the density maximum with its seed mass,
# mass conserved. The same physics on 1 and 4 processes, with restarts, is
# checked by sink_collapse.sh.
#   sink_collapse_example.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
SINK_NP=4 bash "$here/../../examples/sink_collapse.sh" "$exe" --reduced || fail=1
finish sink_collapse_example
