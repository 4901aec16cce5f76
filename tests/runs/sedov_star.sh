#!/usr/bin/env bash
# A Sedov-Taylor blast from the thermal feedback of one star added to a
# restart snapshot, on levels 4 to 6, on 1 and 4 processes: the shock radius
# follows the similarity solution within 5% at three times and the energy is
# the supernova's. The full-size check is examples/sedov_star.sh.
#   sedov_star.sh <korvel3d> <runs dir>
# processes: 4
status=0
for np in 1 4; do
  SEDOV_NP=$np bash "$2/../../examples/sedov_star.sh" "$1" --reduced || { echo "FAIL: $np processes"; status=1; }
done
exit $status
