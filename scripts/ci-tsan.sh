#!/usr/bin/env bash
# The parallel paths under ThreadSanitizer: builds the program and the unit
# suites that start threads with it (the ordered pipeline; the jobs run in
# process, diff, the resource tree's concurrent queries), runs them whole
# (the documents' and the program's pieces run on one thread, so they are
# left to the sanitizer build), then
# the end-to-end tests of unpack, convert, verify, diff, zra-pack's --jobs,
# mount and the edits (which check the index on a thread of their own)
# against that program. The end-to-end suite itself comes from
# the sanitizer build (built here when missing): it only starts the program
# and compares what it writes, so it needs no instrumentation of its own.
# Usage: ci-tsan.sh [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
suites=(common_tests dat_tests)
cmake --preset tsan
cmake --build --preset tsan --target dat-tool "${suites[@]}"
[[ ${1:-} == --build-only ]] && exit 0
cmake --preset dev >/dev/null
cmake --build --preset dev --target cli_tests

# A race or a lock-order problem fails the run: the unit tests stop at once,
# and the program exits with status 66, which the end-to-end comparisons
# report along with its stderr.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
# Address-space randomisation off: some kernels' layouts clash with the
# ThreadSanitizer runtime's fixed shadow mapping.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi

for suite in "${suites[@]}"; do
  echo "== $suite"
  "${norandom[@]}" build/tsan/tests/"$suite" --gtest_brief=1
done
# unpack, convert, verify and diff default to one job per core, so every one
# of these runs works on several threads; the kill test runs one job on
# purpose. A mount serves the kernel's requests on several threads.
echo "== cli_tests against the ThreadSanitizer build of dat-tool"
DAT_TOOL_UNDER_TEST=$PWD/build/tsan/apps/dat-tool/dat-tool "${norandom[@]}" build/dev/tests/cli_tests \
  --gtest_brief=1 --gtest_filter='WorkflowRoundTrip.*:UnpackTest.*:ConvertTest.*:ConvertFolderTest.*:Verify.*:ZraPackOptions.*:DiffTest.*:MountFixture.*:ArchiveEdit.*:-ConvertTest.AKilled*'
