# Set-up shared by the example scripts, sourced after they set `here`:
#   source "$here/lib.sh" "${1:-}"
# The korvel3d binary (the argument, default build/korvel3d) as an absolute
# path, since the runs start elsewhere; the mpirun flags (root needs
# --allow-run-as-root); a scratch directory, removed on exit, made the
# working directory.
exe="${1:-$here/../build/korvel3d}"
[ -x "$exe" ] || { echo "no korvel3d at $exe: build it first (scripts/run.sh builds build/korvel3d)"; exit 1; }
exe="$(realpath "$exe")"
mpiflags=(--oversubscribe)
[ "$(id -u)" -eq 0 ] && mpiflags+=(--allow-run-as-root)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
