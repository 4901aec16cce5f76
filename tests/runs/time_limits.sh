#!/usr/bin/env bash
# Time limits scale with KORVEL_TEST_TIME_SCALE: the limit helper of lib.sh
# stops a command that outlasts its scaled limit (and kills one that ignores
# the stop) and keeps the status of one that ends in time; values that are
# not positive decimal numbers are refused with a message naming them; ctest
# gives every test its limit times the scale of the environment it runs in.
#   time_limits.sh <korvel3d> <runs dir>
source "$(dirname "$0")/lib.sh" "$@"

# with_scale <scale> <commands>: the commands in a new shell that sourced
# lib.sh with that scale.
with_scale() {
  KORVEL_TEST_TIME_SCALE="$1" bash -c "source '$here/lib.sh' '$exe' '$here'; $2"
}

# Scaled limits of 300 s: rounded up to whole seconds, at least 1.
for case in 1:300 4:1200 2.5:750 .5:150 0.01:3 0.001:1 0.000001:1 007.25:2175 :300; do
  got="$(with_scale "${case%%:*}" 'scaled 300')"
  [ "$got" = "${case##*:}" ] || say_fail "scaled" "scale '${case%%:*}' gives $got s for 300 s, expected ${case##*:}"
done

# A 300 s limit at scale 0.01 stops a sleep of 60 s after 3 s, with timeout's
# status; one that ignores the stop is killed 10 s later; a command that ends
# in time keeps its status.
t0=$SECONDS
with_scale 0.01 'limit 300 sleep 60'
rc=$?
[ "$rc" = 124 ] && [ $((SECONDS - t0)) -lt 30 ] ||
  say_fail "stop" "status $rc after $((SECONDS - t0)) s, expected 124 after about 3 s"
t0=$SECONDS
with_scale 0.01 "limit 100 bash -c 'trap \"\" TERM; sleep 60'"
rc=$?
[ "$rc" = 137 ] && [ $((SECONDS - t0)) -lt 40 ] ||
  say_fail "kill" "status $rc after $((SECONDS - t0)) s, expected 137 after about 11 s"
with_scale 1 "limit 300 bash -c 'exit 3'"
rc=$?
[ "$rc" = 3 ] || say_fail "status" "status $rc, expected the command's 3"

# Bad values end a check at once with status 2 and the value in the message.
for bad in 0 0.0 -1 abc 1e3 ' 2' nan . 0.0000001 1000000; do
  msg="$(with_scale "$bad" 'echo ran')"
  rc=$?
  [ "$rc" = 2 ] && [ "$msg" = "KORVEL_TEST_TIME_SCALE='$bad' is not a decimal number from 0.000001 to 999999 (e.g. 4 or 2.5)" ] ||
    say_fail "refused" "scale '$bad': status $rc, output '$msg'"
done

# The limits ctest sets, read from a copy of the test files (so that this
# ctest writes its logs here): every test has its written limit times the
# scale and needs the time_scale test, which fails on a bad value.
if [ -z "${CTEST:-}" ] || [ -z "${KORVEL_TESTS_BINARY_DIR:-}" ]; then
  say_fail "ctest" "CTEST and KORVEL_TESTS_BINARY_DIR are not set (run this through ctest)"
  finish time_limits
fi
mkdir -p ct/time_limits
cp "$KORVEL_TESTS_BINARY_DIR/CTestTestfile.cmake" ct/
cp "$KORVEL_TESTS_BINARY_DIR/time_limits/CTestTestfile.cmake" ct/time_limits/
for scale in 1 2.5 abc; do
  KORVEL_TEST_TIME_SCALE=$scale "$CTEST" --test-dir ct --show-only=json-v1 > "tests_$scale.json" ||
    say_fail "ctest" "ctest cannot list the tests at scale $scale"
done
python3 - <<'PY' || fail=1
import json
def limits(scale):
    tests = json.load(open(f'tests_{scale}.json'))['tests']
    return {t['name']: {p['name']: p['value'] for p in t.get('properties', [])} for t in tests}
base, scaled, bad = limits('1'), limits('2.5'), limits('abc')
ok = True
def fail(msg):
    global ok
    ok = False
    print('FAIL [ctest]:', msg)
# Written limits (seconds): the unit tests and this script 300, the orbit on
# 4 processes 900, the check of the scale 60.
for name, want in (('run_time_limits', 300), ('test_kepler_np4', 900), ('time_scale', 60)):
    if base.get(name, {}).get('TIMEOUT') != want:
        fail(f'{name}: limit {base.get(name, {}).get("TIMEOUT")} at scale 1, expected {want}')
units = [n for n in base if '.' in n]
if not units:
    fail('no unit tests found')
for name, props in base.items():
    if name == 'time_scale':
        if props.get('FIXTURES_SETUP') != ['time_scale']:
            fail('time_scale does not set up the fixture')
    elif 'time_scale' not in (props.get('FIXTURES_REQUIRED') or []):
        fail(f'{name} does not require the time_scale test')
    t = props.get('TIMEOUT')
    if not t:
        fail(f'{name} has no limit')
        continue
    if scaled[name].get('TIMEOUT') != 2.5 * t:
        fail(f'{name}: limit {scaled[name].get("TIMEOUT")} at scale 2.5, {t} at scale 1')
    if bad[name].get('TIMEOUT') != t:
        fail(f'{name}: limit {bad[name].get("TIMEOUT")} at a bad scale, {t} as written')
print(f'{len(base)} tests, {len(units)} of them unit tests: limits follow the scale')
raise SystemExit(0 if ok else 1)
PY
finish time_limits
