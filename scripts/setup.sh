#!/usr/bin/env bash
# Installs what korvel3d needs to build, run and test, when it is missing.
# Idempotent; silent when everything is there.
#   scripts/setup.sh [pictures]
# With "pictures" also numpy and matplotlib for the Debian python3
# (/usr/bin/python3), which examples/galaxy.sh draws its pictures with; the
# test suite does not need them.
set -euo pipefail

need=()
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v mpirun >/dev/null 2>&1 || need+=(openmpi-bin)
[ -f /usr/include/x86_64-linux-gnu/mpi/mpi.h ] || [ -f /usr/lib/x86_64-linux-gnu/openmpi/include/mpi.h ] || \
  dpkg -s libopenmpi-dev >/dev/null 2>&1 || need+=(libopenmpi-dev)
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || need+=(libbenchmark-dev)
case "${1:-}" in
  "") ;;
  pictures)
    dpkg -s python3-numpy >/dev/null 2>&1 || need+=(python3-numpy)
    dpkg -s python3-matplotlib >/dev/null 2>&1 || need+=(python3-matplotlib)
    ;;
  *) echo "setup: unknown argument '$1' (known: pictures)"; exit 1 ;;
esac

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
