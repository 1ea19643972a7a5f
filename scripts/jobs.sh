# Sourced by the scripts that build: sets jobs, the parallel jobs of the build
# and of ctest, from JOBS (JOBS=4 bash scripts/test), else one per processor.
# Anything but a whole number above 0 stops the script before it builds.
jobs=${JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): JOBS must be a whole number above 0, not \"$jobs\"" >&2
  exit 2
fi
