#!/usr/bin/env bash
# Movie frames of a 32^3 gas (uniform, with a dense moving square) and 10^4
# dark-matter particles from an ASCII list, along "z" (method sum) and "x"
# (mean_vol), 64 x 64 pixels: the dens and dm maps equal this test's own
# projection of the snapshot written in the same step (movie_check.py) and
# hold the gas and particle masses; 1 and 4 processes write the same frames;
# a run restarted from a middle snapshot announces the frame that the run
# drew next and writes from it on the frames of the uninterrupted run.
#   movie.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
check="python3 $here/movie_check.py"

mkdir ic
python3 - <<'PY'
import random
rng = random.Random(11)
with open("ic/ic_part", "w") as f:
    for _ in range(10000):
        x = [rng.random() - 0.5 for _ in range(3)]
        v = [rng.uniform(-0.5, 0.5) for _ in range(3)]
        f.write(" ".join("%.17g" % t for t in x + v + [1e-4]) + "\n")
PY
cat > run.nml <<'NML'
&run_params hydro=.true., pic=.true., ncontrol=1 /
&amr_params levelmin=5, levelmax=5, ngridtot=40000, nparttot=40000 /
&init_params initfile(1)='ic', nregion=2, region_type='square','square',
  x_center=0.5,0.5, y_center=0.5,0.5, z_center=0.5,0.5, length_x=10.,0.25, length_y=10.,0.25,
  length_z=10.,0.25, exp_region=10.,10., d_region=1.,10., u_region=0.,0.3, v_region=0.,0.2,
  p_region=1.,1. /
&output_params foutput=1, noutput=1, tout=0.12 /
&hydro_params gamma=1.4, courant_factor=0.8 /
&movie_params movie=.true., imovout=8, tendmov=0.1, nw_frame=64, nh_frame=64, proj_axis='zx',
  deltax_frame=1.,0.,1.,0., deltay_frame=1.,0.,1.,0., movie_vars_txt='dens','dm',
  method_frame='sum','mean_vol' /
NML

runat() {  # runat <dir> <np> [restart]
  mkdir -p "$1"
  (cd "$1" && ln -sfn ../ic ic && mpi "$2" ../run.nml ${3:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { say_fail "$1" "exit status $rc"; tail -20 "$1/log.txt"; }
  return "$rc"
}
runat np1 1 || finish movie
runat np4 4 || finish movie
$check project np1 || fail=1
$check same np1 np4 || fail=1
grep -q "^ Writing frame 00001 los=z theta=   0.0 phi=   0.0$" np1/log.txt ||
  say_fail log "no line ' Writing frame 00001 los=z theta=   0.0 phi=   0.0'"

# examples/show_frame.py draws a frame with row 1 at the bottom: in the
# picture (zoom 3) the brightest and darkest map pixels are where the map's
# largest and smallest values are (the colour scale brightens monotonically).
frame="$(ls np1/movie1/dens_*.map | tail -1)"
if python3 "$here/../../examples/show_frame.py" "$frame" frame.png --zoom 3 > /dev/null; then
  python3 - "$frame" frame.png <<'PY' || fail=1
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
nw, nh = struct.unpack_from('<2i', data, 8 + 32 + 4)
vals = struct.unpack_from(f'<{nw * nh}f', data, 8 + 32 + 8 + 8 + 4)
png = open(sys.argv[2], 'rb').read()
assert png[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(png):
    n, kind = struct.unpack_from('>I4s', png, pos)
    body = png[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        width, height = struct.unpack_from('>II', body)
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
stride = 1 + 3 * width
z = 3
ok = height == nh * z and width > nw * z
def pixel(i, j):  # map pixel (i, j), 0-based, row 0 at the bottom
    y = height - 1 - j * z
    x = 1 + 3 * i * z
    return sum(raw[y * stride + x:y * stride + x + 3])
if ok:
    shown = [pixel(i, j) for j in range(nh) for i in range(nw)]
    for pick in (max, min):
        k = vals.index(pick(vals))
        if shown[k] != pick(shown):
            print(f'FAIL [show_frame]: the {pick.__name__} of the map, pixel {k % nw},{k // nw}, is not the {pick.__name__} of the picture')
            ok = False
else:
    print(f'FAIL [show_frame]: a {width} x {height} picture of a {nw} x {nh} map at zoom {z}')
sys.exit(0 if ok else 1)
PY
else
  say_fail show_frame "show_frame.py failed on $frame"
fi

# Restart from the middle snapshot: it goes on with the frame that the run
# drew next, the first one drawn at or after the snapshot's time.
nsnap="$(ls -d np1/output_* | wc -l)"
mid=$(( (nsnap + 1) / 2 ))
midname="output_$(printf %05d "$mid")"
mkdir -p restart && cp -r "np1/$midname" restart/
runat restart 1 "$mid" || finish movie
first="$(python3 - "np1/$midname" np1/movie1 <<'PY'
import glob, os, sys
def time_of(info):
    for line in open(info):
        if line.startswith('time'):
            return float(line.split('=')[1])
t = time_of(glob.glob(sys.argv[1] + '/info_*.txt')[0])
drawn = sorted(int(os.path.basename(f)[5:10]) for f in glob.glob(sys.argv[2] + '/info_*.txt')
               if time_of(f) >= t)
print(drawn[0])
PY
)"
grep -qE "^ Frame number, t +$first " restart/log.txt ||
  say_fail restart "no line 'Frame number, t $first ...'"
$check same np1 restart "$first" || fail=1
finish movie
