#!/usr/bin/env bash
# The test command: each preset that CI runs, every one to its end, so that one failure hides no other;
# it fails at the end, naming each preset that failed.
#   bash tests/presets.sh [PRESET...]
set -uo pipefail
cd "$(dirname -- "${BASH_SOURCE[0]}")/.."
presets=("$@")
((${#presets[@]} > 0)) || presets=(gcc clang sanitize package-install arm64 ports debian suites)
failed=()
summary=()
for preset in "${presets[@]}"; do
  printf '\n=== cmake --workflow --preset %s\n' "$preset"
  start=$SECONDS
  status=0
  cmake --workflow --preset "$preset" || status=$?
  if ((status == 0)); then
    summary+=("$(printf '%-16s passed  %5d s' "$preset" $((SECONDS - start)))")
  else
    summary+=("$(printf '%-16s FAILED  %5d s  (status %d)' "$preset" $((SECONDS - start)) "$status")")
    failed+=("$preset")
  fi
done
printf '\n=== the presets:\n'
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
  printf 'failed: %s\n' "${failed[*]}"
  exit 1
fi
echo "all presets passed"
