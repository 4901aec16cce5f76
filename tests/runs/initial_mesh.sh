#!/usr/bin/env bash
# The initial mesh of a fresh run: the start-up lines, the grid count of every
# level with its spread over the processes, the same mesh on 1 and 4
# processes, and a box with physical-boundary layers.
#   initial_mesh.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
# (' Level ',I2,' has ',I10,' grids (',3(I8,','),')')
level_line() { printf ' Level %2d has %10d grids (%8d,%8d,%8d,)' "$@"; }
# The start-up block, from the first line of the mesh build to the start of
# the time integration.
startup_block() { sed -n '/^ Building initial AMR grid$/,/^ Starting time integration$/p' <<<"$out"; }
elapsed='~ Time elapsed since startup: +[0-9]*\.[0-9]+(E[-+][0-9]+)? *'

# Uniform mesh down to level 4 (levelmin = levelmax): 8^(l-1) grids on level l.
# On 4 processes the Hilbert key range of the box is cut in four equal parts,
# each made of two whole octants, so from level 2 on every process holds a
# quarter of the grids; the one grid of level 1 belongs to one process
# (minimum 0, maximum 1, mean 1/4 = 0 in integers).
cat > uniform.nml <<'NML'
&run_params /
&init_params /
&amr_params levelmin=4, levelmax=4, ngridtot=4000 /
NML
declare -A blocks
for np in 1 4; do
  run "$np" uniform.nml
  expect_rc 0 "uniform np=$np"
  if [ "$np" -eq 1 ]; then
    spread=("1 1 1" "8 8 8" "64 64 64" "512 512 512")
  else
    spread=("0 1 0" "2 2 2" "16 16 16" "128 128 128")
  fi
  total=(1 8 64 512)  # 8^(l-1) for l = 1..4
  lines=()
  for l in 1 2 3 4; do
    # shellcheck disable=SC2086
    lines+=("$(level_line "$l" "${total[$((l - 1))]}" ${spread[$((l - 1))]})")
  done
  expect_in_order "uniform np=$np" " Building initial AMR grid" "$elapsed" " Initial mesh structure" \
    "${lines[@]}" " Starting time integration"
  block="$(startup_block)"
  # Exactly these lines between the build and the start of the integration:
  # nothing else is printed for this run and no level is reported twice.
  # The build line, the elapsed time, the heading, levels 1 to 4 and the
  # start of the integration: 3 + 4 + 1 = 8 lines.
  [ "$(wc -l <<<"$block")" -eq 8 ] || { echo "FAIL [uniform np=$np]: start-up block is not 8 lines"; echo "$block"; fail=1; }
  [ "$(grep -c '^ Level ' <<<"$block")" -eq 4 ] || { echo "FAIL [uniform np=$np]: not 4 level lines"; fail=1; }
  # Without the per-process columns and the elapsed time.
  blocks[$np]="$(sed -E -e 's/^( Level .{25}).*$/\1/' -e 's/^( Time elapsed since startup:).*/\1/' <<<"$block")"
done
[ "${blocks[1]}" = "${blocks[4]}" ] || {
  echo "FAIL [uniform]: start-up differs between 1 and 4 processes"; diff <(echo "${blocks[1]}") <(echo "${blocks[4]}"); fail=1; }

# Physical boundaries on both x faces (reflexive, zero gradient) and both y
# faces (imposed state, reflexive): the coarse grid gains its boundary layers
# (nx = ny = 3) but the box itself is still one coarse cell, so the level
# lists hold the same grids as a periodic box; the boundary grids are in no
# level list. With levelmax above levelmin and no refinement criterion, the
# build tries level 4, finds it empty and reports levels 1 to 3 only.
cat > boundary.nml <<'NML'
&run_params /
&init_params /
&amr_params levelmin=3, levelmax=5, ngridtot=8000 /
&refine_params /
&boundary_params
nboundary=4
ibound_min=-1,+1, 0, 0
ibound_max=-1,+1, 0, 0
jbound_min= 0, 0,-1,+1
jbound_max= 0, 0,-1,+1
bound_type= 1, 2, 3, 1
/
NML
for np in 1 4; do
  run "$np" boundary.nml
  expect_rc 0 "boundary np=$np"
  if [ "$np" -eq 1 ]; then
    expect_in_order "boundary np=$np" " Building initial AMR grid" "$elapsed" " Initial mesh structure" \
      "$(level_line 1 1 1 1 1)" "$(level_line 2 8 8 8 8)" "$(level_line 3 64 64 64 64)" " Starting time integration"
  else
    expect_in_order "boundary np=$np" " Building initial AMR grid" "$elapsed" " Initial mesh structure" \
      "$(level_line 1 1 0 1 0)" "$(level_line 2 8 2 2 2)" "$(level_line 3 64 16 16 16)" " Starting time integration"
  fi
  [ "$(grep -c '^ Level ' <<<"$(startup_block)")" -eq 3 ] || {
    echo "FAIL [boundary np=$np]: not 3 level lines"; startup_block; fail=1; }
done

finish initial_mesh
