#!/usr/bin/env bash
# clang_tidy.sh RUN_CLANG_TIDY CLANG_TIDY BUILD_DIR SOURCE_DIR: clang-tidy over every file of the build's
# compile commands that lies in the project's own directories; any finding fails. run-clang-tidy picks
# files by a regex and passes when it matches none, so the files it checked are counted against the list.
set -euo pipefail
run_clang_tidy=${1:?usage: clang_tidy.sh RUN_CLANG_TIDY CLANG_TIDY BUILD_DIR SOURCE_DIR}
clang_tidy=${2:?}
build=${3:?}
src=${4:?}
dirs=(bench cmd platform tests tools)

mapfile -t wanted < <(
  grep -o '"file": *"[^"]*"' "$build/compile_commands.json" | sed 's/^"file": *"//; s/"$//' | sort -u |
    while read -r file; do
      for dir in "${dirs[@]}"; do
        [[ $file == "$src/$dir/"* ]] && { echo "$file"; break; }
      done
    done
)
((${#wanted[@]} > 0)) || { echo "FAIL: no file of $src in $build/compile_commands.json"; exit 1; }

# The source path goes into the regex literally, whatever characters it holds.
escaped=$(printf '%s' "$src" | sed 's/[][\.^$*+?{}|()]/\\&/g')
dir_pattern=$(IFS='|'; echo "${dirs[*]}")
status=0
"$run_clang_tidy" -clang-tidy-binary "$clang_tidy" -p "$build" -quiet "^$escaped/($dir_pattern)/" \
  >"$build/clang-tidy.log" 2>&1 || status=$?
# run-clang-tidy prints each clang-tidy command it runs, then that file's findings and counts.
is_command='index($0, prefix " ") == 1 && / -quiet /'
awk -v prefix="$clang_tidy" "!($is_command)" "$build/clang-tidy.log" |
  grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' || true
checked=$(awk -v prefix="$clang_tidy" "$is_command" "$build/clang-tidy.log" | wc -l)
if ((checked != ${#wanted[@]})); then
  echo "FAIL: clang-tidy checked $checked file(s), the compile commands list ${#wanted[@]}"
  exit 1
fi
((status == 0)) || { echo "FAIL: clang-tidy found the above (status $status)"; exit 1; }
echo "$checked files checked, no finding"
