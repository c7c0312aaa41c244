#!/usr/bin/env bash
# Everything CI checks, in one run:
#   - the sanitizer build (ASan + UBSan) and every test (ctest);
#   - the parallel paths under ThreadSanitizer;
#   - the installed tree, the example consumer, the Python module, the man
#     page, the completion and the Debian packages (optimised build);
#   - bench/run.sh --quick on the optimised build, so the benchmark script
#     cannot rot (its numbers mean nothing here);
#   - every libFuzzer target for a few seconds from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '\n==== %s (%s)\n' "$*" "$(date -u +%H:%M:%S)"; }

step "dependencies"
bash scripts/install-deps.sh

step "sanitizer build and tests"
cmake --preset dev
cmake --build --preset dev
ctest --preset dev

step "ThreadSanitizer"
bash scripts/ci-tsan.sh

step "packaging"
bash scripts/ci-packaging.sh

step "benchmark smoke"
DAT_TOOL_BUILD=build/package bash bench/run.sh --quick

step "fuzzing"
bash scripts/fuzz.sh 3
step "all checks passed"
