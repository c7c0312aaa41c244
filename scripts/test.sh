#!/usr/bin/env bash
# Everything CI checks, in one run:
#   - the sanitizer build (ASan + UBSan): first the unit suites alone, built
#     without the program and run at once, then everything else and every
#     other test (ctest);
#   - the parallel paths under ThreadSanitizer;
#   - the installed tree, the example consumer, the Python module, the man
#     page, the completion and the Debian packages (optimised build);
#   - bench/run.sh --quick on the optimised build, so the benchmark script
#     cannot rot (its numbers mean nothing here);
#   - every libFuzzer target for a few seconds from its seed corpus.
# The end-to-end tests leave the processors idle while they wait for the
# programs they start, so the fuzzers', the optimised and the
# ThreadSanitizer builds run beside them at a lower priority, each into its
# own log under build/ci-logs/ (a build that fails shows the end of its
# log). Every stage runs, and the run fails if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build/ci-logs
step() { printf '\n==== %s (%s)\n' "$*" "$(date -u +%H:%M:%S)"; }
failed=()

# A stage in the foreground: its output on the terminal as it comes.
stage() {
  local name=$1
  shift
  step "$name"
  if ! "$@"; then
    echo "!! $name failed"
    failed+=("$name")
  fi
}

# A stage in the background at a lower priority, its output in its log.
declare -A background=()
start_background() {
  local name=$1
  shift
  step "$name: started in the background, log $logs/$name.log"
  (
    renice -n 10 -p "$BASHPID" >/dev/null || true  # and so everything it starts
    "$@"
  ) >"$logs/$name.log" 2>&1 &
  background[$name]=$!
}
finish_background() {
  local name=$1
  step "$name: waiting for it"
  if wait "${background[$name]}"; then
    echo "$name passed (log $logs/$name.log)"
  else
    echo "!! $name failed; the end of $logs/$name.log:"
    tail -n 150 "$logs/$name.log"
    failed+=("$name")
  fi
}

# Stages run as conditions, where `set -e` does not apply: each step of
# these says when it failed.
unit_tests_without_the_program() {
  local program=build/dev/apps/dat-tool/dat-tool had_program=no
  [[ -e $program ]] && had_program=yes
  cmake --build --preset dev --target unit-tests || return 1
  # The unit suites do not need dat-tool: nothing they are made of is it,
  # and in a fresh tree building them leaves it unbuilt.
  if ninja -C build/dev -t inputs unit-tests | grep -qx apps/dat-tool/dat-tool; then
    echo "the unit-tests target depends on dat-tool"
    return 1
  fi
  if [[ $had_program == no && -e $program ]]; then
    echo "building the unit suites built dat-tool"
    return 1
  fi
  ctest --preset dev -L unit
}
package_build() {
  cmake --preset package && cmake --build --preset package
}
fuzz_build() {
  local targets=()
  for f in fuzz/targets/*.cpp; do targets+=("fuzz_$(basename "$f" .cpp)"); done
  cmake --preset fuzz && cmake --build --preset fuzz --target "${targets[@]}"
}

step "dependencies"
bash scripts/install-deps.sh
mkdir -p "$logs"
cmake --preset dev

stage "unit suites" unit_tests_without_the_program
stage "sanitizer build" cmake --build --preset dev
start_background fuzz-build fuzz_build
start_background package-build package_build
start_background tsan-build bash scripts/ci-tsan.sh --build-only
stage "end-to-end and other tests" ctest --preset dev -LE unit
finish_background fuzz-build
finish_background package-build
finish_background tsan-build

stage "ThreadSanitizer" bash scripts/ci-tsan.sh
stage "packaging" bash scripts/ci-packaging.sh
stage "benchmark smoke" env DAT_TOOL_BUILD=build/package bash bench/run.sh --quick
# Timed by libFuzzer, so not beside anything else.
stage "fuzzing" bash scripts/fuzz.sh 3

if ((${#failed[@]})); then
  step "failed: ${failed[*]}"
  exit 1
fi
step "all checks passed"
