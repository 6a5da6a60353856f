#!/bin/sh
# narrow_cpu_run.sh <qemu cpu model> <executable> [arguments]
#
# Runs a test executable as on an older processor: qemu's user-mode emulator answers the
# program's CPUID with the model's features and executes only their instructions, so code
# that reaches an instruction the model lacks dies with SIGILL here, as it would there.
set -eu
cpu="$1"
shift
if ! command -v qemu-x86_64 >/dev/null 2>&1; then
  echo "qemu-x86_64 is missing: scripts/setup installs qemu-user"
  exit 1
fi
# libvips's vector paths are generated at run time (liborc) into a page mapped twice, once
# to write and once to run; qemu does not see writes through the other mapping and runs
# stale code. The processor under test is not the point there, so they are left out.
export VIPS_NOVECTOR=1
# Under the emulator OpenBLAS's own detection takes its Haswell kernels for the Nehalem
# model too; its kernels for the model's name are the ones that processor gets.
export OPENBLAS_CORETYPE="$cpu"
exec qemu-x86_64 -cpu "$cpu" "$@"
