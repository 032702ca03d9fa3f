#!/usr/bin/env bash
# Fuzzes each target for SECONDS (default 60) with the fuzz preset's build, starting from its
# seed corpus, which is only read: new inputs go to build/fuzz/corpus/<target>/.
#   fuzz/run.sh [SECONDS] [TARGET...]      (targets: the folders of fuzz/corpus/; default all)
# No single allocation may exceed 1 MiB. A finding fails the run and is kept in
# build/fuzz/findings/<target>/; once fixed, add it to fuzz/corpus/<target>/ as a regression case.
# When the ci preset's replay build exists, the grown corpus is replayed through it to report the
# slowest input and the most memory one input held.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

failed=()
for target in "${targets[@]}"; do
  fuzzer=build/fuzz/fuzz/corvex-fuzz-$target
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  log=build/fuzz/$target.log
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${seconds}s"
  if "$fuzzer" -max_total_time="$seconds" -malloc_limit_mb=1 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log"
  else
    tail -n 40 "$log"
    echo "== $target: FINDING, input kept in $findings/"
    failed+=("$target")
  fi
  replay=build/ci/fuzz/corvex-fuzz-$target
  if [ -x "$replay" ]; then "$replay" "$corpus" "fuzz/corpus/$target"; fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}" >&2
  exit 1
fi
