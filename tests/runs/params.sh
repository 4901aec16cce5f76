#!/usr/bin/env bash
# Start of a run: command line, parameter file errors, the log header.
#   params.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"

# No argument: three usage lines on process 1 only, exit status 1.
run 2
expect_rc 1 usage
expect_in_order usage " You should type: korvel3d input.nml [nrestart]" \
  " File input.nml should contain a parameter namelist" " nrestart is optional"
[ "$(grep -c 'You should type' <<<"$out")" -eq 1 ] || { echo "FAIL [usage]: printed more than once"; fail=1; }

# Missing file: one line, the timer summary, exit status 1.
run 2 no_such_file.nml
expect_rc 1 missing
expect_line " File no_such_file.nml does not exist" missing
expect_line "     minimum       average       maximum  standard dev        std/av       %   rmn   rmx  TIMER" missing

# Collected errors: both messages, then the closing pair, in order.
cat > errors.nml <<'NML'
&init_params /
&amr_params levelmin=5, levelmax=3 /
NML
run 2 errors.nml
expect_rc 1 collected
expect_in_order collected " Error in the namelist:" " levelmax should not be lower than levelmin" \
  " Error in the namelist:" " Allocate some space for refinements !!!" \
  " Too many errors in the namelist" " Aborting..."

# A valid file: banner, header lines, build block, normal end.
cat > ok.nml <<'NML'
&run_params /
&init_params /
&refine_params /
&amr_params levelmin=3, levelmax=5, ngridtot=1000 /
NML
run 2 ok.nml
expect_rc 0 valid
header="$(head -n 11 <<<"$out")"
[ "$(awk 'NR<=10 && length($0)==64 && substr($0,1,1)==" "' <<<"$header" | wc -l)" -eq 10 ] || {
  echo "FAIL [valid]: banner is not ten lines of 63 characters after the leading blank"; echo "$header"; fail=1; }
[ "$(sed -n 11p <<<"$out")" = "  " ] || { echo "FAIL [valid]: no one-blank line after the banner"; fail=1; }
expect_line " Working with nproc =    2 for ndim = 3" valid
expect_line " Using solver = hydro with nvar =  5" valid
for key in "compile date" "patch dir   " "remote repo " "local branch" "last commit "; do
  grep -q "^ $key = " <<<"$out" || { echo "FAIL [valid]: no '$key' line"; fail=1; }
done

# Restart lookup: newest info file at or below the number asked for.
for n in 00001 00002 00003 00004 00005; do mkdir -p "output_$n"; touch "output_$n/info_$n.txt"; done
run 1 ok.nml 7
# Only info files exist: the restart picks snapshot 5 and then misses its mesh file.
expect_rc 1 restart
grep -q 'output_00005/amr_00005.out00001' <<<"$out" || { echo "FAIL [restart]: did not restart from snapshot 5"; echo "$out" | tail -5; fail=1; }
rm -rf output_0000*
run 1 ok.nml 7
expect_rc 1 restart-none
expect_line " Error: Could not find restart file" restart-none

# An unknown key names the file, the group and the key.
printf '&init_params /\n&amr_params levelmax=3, ngridtot=10, levlmin=2 /\n' > typo.nml
run 1 typo.nml
expect_rc 1 typo
grep -q 'typo.nml.*amr_params.*levlmin' <<<"$out" || { echo "FAIL [typo]: message does not name file, group and key"; echo "$out"; fail=1; }

finish params
