# shellcheck shell=bash
# The one skip policy of the test scripts. A script that cannot run here exits 77 (ctest's
# SKIP_RETURN_CODE) after one line saying why; under CI=true, which is set up to run every test, a skip
# that is not by design fails instead. partial_skip records its gap with the caller's fail (under CI)
# or in PARTIAL_SKIPS, which the caller's finish turns into 77.

# skip REASON: this test cannot run here. CI (CI=true) is set up to run every test, so there a skip hides a
# missing package or a broken machine: it fails instead.
skip() {
  if [[ ${CI-} == true ]]; then
    printf 'FAIL: cannot run under CI=true: %s\n' "$*"
    exit 1
  fi
  printf 'skipped: %s\n' "$*"
  exit 77
}

# skip_by_design REASON: this build is one the test does not hold for (say, a dynamic build for a static
# budget); the same verdict everywhere, CI included.
skip_by_design() {
  printf 'skipped by design: %s\n' "$*"
  exit 77
}

# partial_skip REASON: some of this test's cases cannot run here; the others go on, and finish then
# reports the test as skipped (77) rather than passed, naming what it left out, unless a check failed.
# Under CI=true, which is meant to run everything, the gap fails like any other skip.
PARTIAL_SKIPS=()
partial_skip() {
  if [[ ${CI-} == true ]]; then
    fail "cannot run under CI=true: $*"
  else
    printf 'not run here: %s\n' "$*"
    PARTIAL_SKIPS+=("$*")
  fi
}

# partial_skip_by_design REASON: some cases cannot run in this kind of place at all (say, a sandbox's
# own inside another): as partial_skip, CI included.
partial_skip_by_design() {
  printf 'not run here, by design: %s\n' "$*"
  PARTIAL_SKIPS+=("$*")
}
