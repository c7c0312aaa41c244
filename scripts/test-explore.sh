#!/usr/bin/env bash
# Builds the sanitizer build and runs the tests of diff and mount: the
# library pieces (diff, entry prefixes, the mount's resource tree) and the
# end-to-end runs of both commands, mounts included. The mount tests need
# /dev/fuse and fusermount3 (package fuse3); where they are missing they
# are skipped and say why.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -R '(Diff|EntryPrefix|ResourceTree|MountFixture)'
