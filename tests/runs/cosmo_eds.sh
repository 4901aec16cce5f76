#!/usr/bin/env bash
# An Einstein-de Sitter run from a grafic header: the expansion factor of
# every snapshot follows the analytic a(tau) = (1 - tau/2)^-2 of the
# super-comoving conformal time, and scheduled snapshots land on their aout,
# on 1 and 4 processes.
#   cosmo_eds.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"

mkdir -p ic
# Header record of a 8^3 cube (levelmin 3): n1 n2 n3, dx (Mpc), offsets,
# astart, omega_m, omega_l, H0; framed by the 44-byte counts.
python3 - <<'PY'
import struct
hdr = struct.pack('<3i8f', 8, 8, 8, 12.5, 0.0, 0.0, 0.0, 0.1, 1.0, 0.0, 70.0)
with open('ic/ic_deltab', 'wb') as f:
    f.write(struct.pack('<i', len(hdr)) + hdr + struct.pack('<i', len(hdr)))
    plane = struct.pack('<64f', *([0.0] * 64))
    for _ in range(8):
        f.write(struct.pack('<i', len(plane)) + plane + struct.pack('<i', len(plane)))
PY
cat > run.nml <<'NML'
&run_params cosmo=.true., ncontrol=1 /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params aout=0.2,0.5 noutput=2 /
&amr_params levelmin=3, levelmax=3, ngridtot=4000 /
NML
for np in 1 4; do
mkdir -p "np$np" && ln -sfn ../ic "np$np/ic"
run_dir "np$np" "$np" ../run.nml || continue
(cd "np$np" && python3 - "$np") <<'PY' || fail=1
import glob, sys
bad = 0
infos = sorted(glob.glob('output_*/info_*.txt'))
if len(infos) < 2:
    print('FAIL: expected snapshots at aout 0.2 and 0.5, found', infos); sys.exit(1)
landed = []
for path in infos:
    vals = {}
    for line in open(path):
        if '=' in line:
            k, v = line.split('=', 1)
            try: vals[k.strip()] = float(v)
            except ValueError: pass
    t, a = vals['time'], vals['aexp']
    exact = (1.0 - t / 2.0) ** -2
    if abs(a - exact) / exact > 1e-6:
        print(f'FAIL [np{sys.argv[1]}]: {path}: aexp {a} but analytic {exact} at tau {t}'); bad = 1
    landed.append(a)
for want in (0.2, 0.5):
    if not any(abs(a - want) / want < 1e-6 for a in landed):
        print(f'FAIL [np{sys.argv[1]}]: no snapshot at aexp {want}: {landed}'); bad = 1
sys.exit(bad)
PY
done
finish cosmo_eds
