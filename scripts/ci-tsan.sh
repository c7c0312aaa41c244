#!/usr/bin/env bash
# The parallel paths under ThreadSanitizer: builds only the program and the
# test programs that exercise them, then runs the ordered pipeline's unit
# tests and the end-to-end tests of unpack, convert, verify and zra-pack's
# --jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset tsan
cmake --build --preset tsan --target dat-tool common_tests cli_tests

# A race or a lock-order problem fails the run: the test programs stop at
# once, and the tool's own report reaches the tests' stderr comparisons.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
# Address-space randomisation off: some kernels' layouts clash with the
# ThreadSanitizer runtime's fixed shadow mapping.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi

"${norandom[@]}" build/tsan/tests/common_tests --gtest_filter='OrderedPipeline.*'
# unpack, convert and verify default to one job per core, so every one of
# these runs work on several threads; the kill test runs one job on purpose.
"${norandom[@]}" build/tsan/tests/cli_tests \
  --gtest_filter='WorkflowRoundTrip.*:UnpackTest.*:ConvertTest.*:Verify.*:ZraPackOptions.*:-ConvertTest.AKilled*'
