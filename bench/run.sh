#!/usr/bin/env bash
# Times dat-tool against its peers and limits on containers of real scale
# and writes the table to BENCHMARKS.md.
#
#   bench/run.sh            full run: a million-file DAT, million-entry
#                           archives, 100,000 loose files, a world of
#                           255 x 255 landblocks (fixtures built once, about
#                           17 GB of disk, cached)
#   bench/run.sh --quick    the same rows on small fixtures, in seconds, so
#                           the script cannot rot (CI); the numbers mean little
#   bench/run.sh --files N  the full run's rows on a DAT of N files and N/10
#                           loose files (when the full set does not fit on
#                           disk or in the time at hand)
#
# Options: --output FILE (default: BENCHMARKS.md in the repository for a full
# run, BENCHMARKS-quick.md in the cache for --quick); --rows "8 13 14" runs
# only the rows named (to measure them alone; every fixture is built all the
# same).
#
# Environment:
#   DAT_TOOL_BUILD        a build tree holding apps/dat-tool/dat-tool and
#                         bench-fixtures (default: build/release, built here
#                         with the release preset when missing)
#   DAT_TOOL              the binary to measure (default: from DAT_TOOL_BUILD)
#   DAT_TOOL_BENCH_CACHE  where fixtures and scratch files go
#                         (default: /var/tmp/dat-tool-bench; never the repository)
#
# Every row runs its commands in one hyperfine call, warm (the first run of
# each command is discarded), and shows mean ± standard deviation and the
# fastest and slowest run; CPU time comes from hyperfine's user and system
# means; peak memory
# comes from /usr/bin/time -f %M. A row whose command the binary does not
# have yet says so instead of failing. Nothing here asserts a time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=full
output=""
rows_only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) mode=quick ;;
        --files) mode=files; files=$2; shift
            [[ $files =~ ^[1-9][0-9]*$ ]] || { echo "bench/run.sh: --files takes a count of files" >&2; exit 2; } ;;
        --output) output=$2; shift ;;
        --rows) rows_only=$2; shift ;;
        *) echo "usage: bench/run.sh [--quick | --files N] [--output FILE] [--rows \"8 13 14\"]" >&2; exit 2 ;;
    esac
    shift
done

cache=${DAT_TOOL_BENCH_CACHE:-/var/tmp/dat-tool-bench}
build=${DAT_TOOL_BUILD:-$root/build/release}
dt=${DAT_TOOL:-$build/apps/dat-tool/dat-tool}
generator=$build/bench-fixtures
world_generator=$build/bench-world
if [ ! -x "$dt" ] || [ ! -x "$generator" ] || [ ! -x "$world_generator" ]; then
    if [ -n "${DAT_TOOL_BUILD:-}" ]; then
        echo "bench/run.sh: no $dt, $generator or $world_generator" >&2
        exit 1
    fi
    (cd "$root" && cmake --preset release >/dev/null &&
        cmake --build --preset release --target dat-tool bench-fixtures bench-world)
fi
dt=$(realpath "$dt")

if [ "$mode" = quick ]; then
    dat_files=2000 loose_files=300 loose_mean=4991 route_files=20 world_side=24
    fast_runs=(--warmup 1 --runs 2) slow_runs=(--warmup 1 --runs 2)
else
    # 476 MiB of loose files; a cell dataset's million files.
    dat_files=1000000 loose_files=100000 loose_mean=4991 route_files=1000 world_side=255
    fast_runs=(--warmup 2 --min-runs 10) slow_runs=(--warmup 1 --runs 3)
    if [ "$mode" = files ]; then
        dat_files=$files loose_files=$(( files / 10 > 100 ? files / 10 : 100 ))
    fi
fi
# Rows that write or compare a million files take minutes a run; two runs
# after a discarded one, each after its own clean-up, show their spread.
many_runs=(--warmup 1 --runs 2)
case "$mode" in
    quick) default_output=$cache/BENCHMARKS-quick.md ;;
    files) default_output=$cache/BENCHMARKS-$files.md ;;
    *) default_output=$root/BENCHMARKS.md ;;
esac
[ -n "$output" ] || output=$default_output

# ---------------------------------------------------------------- fixtures
mkdir -p "$cache"
fixtures=$cache/$([ "$mode" = files ] && echo "files-$files" || echo "$mode")
stamp="$dat_files $loose_files $loose_mean $(sha256sum "$root/bench/fixtures/make_bench_fixtures.cpp" | cut -c1-16)"
if [ "$(cat "$fixtures/stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "building fixtures in $fixtures (once)" >&2
    rm -rf "$fixtures" "$fixtures.partial"
    "$generator" "$fixtures.partial" "$dat_files" "$loose_files" "$loose_mean"
    (cd "$fixtures.partial/unpacked" && find . -type f | sort | tar -cf ../files.tar -T -)
    (cd "$fixtures.partial/unpacked" && find . -type f | sort | zip -q ../files.zip -@)
    "$dt" list "$fixtures.partial/cell.dat" >"$fixtures.partial/list.txt"
    echo "$stamp" >"$fixtures.partial/stamp"
    mv "$fixtures.partial" "$fixtures"
fi
F=$fixtures
# The world apart, so that its generator's changes rebuild only it.
world=$cache/world-$([ "$mode" = quick ] && echo quick || echo full)
world_stamp="$world_side $(cat "$root/bench/fixtures/make_world_fixture.cpp" "$root/tests/support/world_builder.cpp" |
    sha256sum | cut -c1-16)"
if [ "$(cat "$world/stamp" 2>/dev/null)" != "$world_stamp" ]; then
    rm -rf "$world" "$world.partial"
    "$world_generator" "$world.partial" "$world_side" >&2
    echo "$world_stamp" >"$world.partial/stamp"
    mv "$world.partial" "$world"
fi
world_blocks=$((world_side * world_side))

scratch=$(mktemp -d "$cache/scratch.XXXXXX")
mnt=$scratch/mnt
cleanup() {
    if mountpoint -q "$mnt" 2>/dev/null; then fusermount3 -u "$mnt" || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
S=$scratch

loader=$S/straightforward-loader
cc -O2 -o "$loader" "$root/bench/peers/straightforward_loader.c"
client=$S/keepalive-client
cc -O2 -o "$client" "$root/bench/peers/keepalive_client.c" -lm

mid_id=$(sed -n "$(( $(wc -l <"$F/ids.txt") / 2 + 1 ))p" "$F/ids.txt")
mid_name=$(cd "$F/unpacked" && ls | grep -i "^${mid_id#0x}\." | head -n 1)
head -n "$route_files" "$F/ids.txt" >"$S/route-ids.txt"
route_count=$(wc -l <"$S/route-ids.txt")

# ------------------------------------------------------------------ helpers
rows=()
has_command() { "$dt" help "$1" >/dev/null 2>&1; }
has_option() { "$dt" help "$1" 2>/dev/null | grep -q -- "$2"; }

# Human-readable durations from seconds.
dur() { awk -v s="$1" 'BEGIN { if (s >= 1) printf "%.2f s", s; else if (s >= 0.001) printf "%.1f ms", s * 1000; else printf "%.0f µs", s * 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) print "n/a"; else { r = a / b; printf (r >= 10 ? "%.1f" : (r >= 0.1 ? "%.2f" : "%.3f")), r } }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { if (r == "n/a") print "—"; else if (r + 0 <= g + 0) print "met"; else print "not met" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# A table row; a "|" inside a cell is escaped.
row() {
    local line="|" cell
    for cell in "$@"; do line+=" ${cell//|/\\|} |"; done
    rows+=("$line")
}
not_measured() { row "$1" "$2" "not measured: $3" "" "" "$4" ""; }

# Runs one hyperfine call over "name=command" pairs; fills mean[i], sd[i],
# cpu[i] (user + system), low[i] and high[i] (fastest and slowest run) for
# the commands in order.
declare -a mean sd cpu low high
bench() {
    local csv=$S/last.csv args=() shell_args=() pair
    local -a opts=()
    while [ "$1" != -- ]; do opts+=("$1"); shift; done
    shift
    for pair in "$@"; do args+=(-n "${pair%%=*}" "${pair#*=}"); done
    echo "== ${args[1]} ..." >&2
    hyperfine --style basic --export-csv "$csv" "${opts[@]}" "${args[@]}" >&2
    mean=() sd=() cpu=() low=() high=()
    while IFS=, read -r _ m s _ u y lo hi _; do
        mean+=("$m") sd+=("$s") low+=("$lo") high+=("$hi")
        cpu+=("$(awk -v u="$u" -v y="$y" 'BEGIN { print u + y }')")
    done < <(tail -n +2 "$csv")
}
cell() { echo "$(dur "${mean[$1]}") ± $(dur "${sd[$1]}") ($(dur "${low[$1]}")–$(dur "${high[$1]}"))"; }
cpu_cell() { echo "CPU $(dur "${cpu[$1]}"), wall $(cell "$1")"; }

# Peak resident memory of one run, in KiB.
peak_kib() { /usr/bin/time -f %M -o "$S/peak" "$@" >/dev/null 2>&1 || true; tail -n 1 "$S/peak"; }

# ---------------------------------------------------------------------- rows
echo "binary: $dt; fixtures: $F" >&2
loose_size=$(du -sb --apparent-size "$F/loose" | cut -f1)
loose_label="$loose_files loose files ($(mib $((loose_size / 1024))))"
wanted() { [ -z "$rows_only" ] || [[ " $rows_only " == *" $1 "* ]]; }

if wanted 1; then
bench -N "${fast_runs[@]}" -- "info=$dt info $F/cell.dat $mid_id" "loader=$loader $F/cell.dat"
row 1 "\`info\` on the $dat_files-file DAT (open = load the directory)" "$(cell 0)" \
    "straightforward loader (two preads per block, hash map): $(cell 1)" "$(ratio "${mean[0]}" "${mean[1]}")" "≤ 0.03" \
    "$(verdict "$(ratio "${mean[0]}" "${mean[1]}")" 0.03)"
fi

if wanted 2; then
bench "${fast_runs[@]}" -- "list=$dt list $F/cell.dat" "loader + cat=$loader $F/cell.dat && cat $F/list.txt"
row 2 "\`list\` of it to /dev/null" "$(cell 0)" "loader + \`cat\` of the listing: $(cell 1)" \
    "$(ratio "${mean[0]}" "${mean[1]}")" "≤ 0.05" "$(verdict "$(ratio "${mean[0]}" "${mean[1]}")" 0.05)"
fi

if wanted 3; then
bench "${slow_runs[@]}" -- "zra-pack -c=$dt zra-pack -c $F/loose $S/pack-c.zra" \
    "tar | zstd -3 -T1=tar -cf - -C $F/loose . | zstd -3 -T1 -q -f -o $S/loose.tar.zst"
r=$(ratio "${cpu[0]}" "${cpu[1]}")
row 3a "\`zra-pack -c\` of $loose_label, CPU" "$(cpu_cell 0)" "\`tar -c | zstd -3 -T1\`: $(cpu_cell 1)" \
    "$r (wall $(ratio "${mean[0]}" "${mean[1]}"))" "≤ 1.0 (CPU)" "$(verdict "$r" 1.0)"

if has_option zra-pack --jobs; then
    bench "${slow_runs[@]}" -- "zra-pack -c --jobs 2=$dt zra-pack -c --jobs 2 $F/loose $S/pack-c2.zra" \
        "tar | zstd -3 -T0=tar -cf - -C $F/loose . | zstd -3 -T0 -q -f -o $S/loose.tar.zst"
    r=$(ratio "${mean[0]}" "${mean[1]}")
    row 3b "\`zra-pack -c --jobs 2\` of the same, wall" "$(cell 0)" "\`tar -c | zstd -3 -T0\`: $(cell 1)" "$r" "≤ 1.0" \
        "$(verdict "$r" 1.0)"
else
    not_measured 3b "\`zra-pack -c --jobs 2\`, wall" "zra-pack has no --jobs in this binary" "≤ 1.0"
fi
fi

if wanted 4; then
bench "${slow_runs[@]}" -- "zra-pack=$dt zra-pack $F/loose $S/pack.zra" "tar -cf=tar -cf $S/loose.tar -C $F/loose ."
r=$(ratio "${mean[0]}" "${mean[1]}")
row 4 "\`zra-pack\` (stored) of the same" "$(cell 0)" "\`tar -cf\`: $(cell 1)" "$r" "≤ 1.0" "$(verdict "$r" 1.0)"
fi

# export writes its file whole and renames it into place; its peer is the
# same bytes copied into a file (cp) and, to standard output, cat.
if wanted 5; then
mid_file=$F/unpacked/$mid_name
bench -N "${fast_runs[@]}" -- "export=$dt export $F/archive.zra $mid_id -o $S/one.bin" "cp=cp $mid_file $S/one-cp.bin" \
    "export --stdout=$dt export $F/archive.zra $mid_id --stdout" "cat=cat $mid_file" "start-up=$dt --version"
r=$(ratio "${mean[0]}" "${mean[1]}")
r_stdout=$(ratio "${mean[2]}" "${mean[3]}")
row 5 "\`export\` of one entry of the $dat_files-entry archive" "$(cell 0); \`--stdout\`: $(cell 2)" \
    "\`cp\` of a file of the same size: $(cell 1); \`cat\` of it: $(cell 3); \`dat-tool --version\` (start-up): $(cell 4)" \
    "$r ($r_stdout to standard output)" "≤ 2.0" "$(verdict "$r" 2.0) ($(verdict "$r_stdout" 2.0) to standard output)"
fi

if wanted 6; then
# The index bytes read where they lie, as cat reads (128 KiB at a time); a
# copy of them in a file of its own reads faster, because the page cache
# holds a file written at once in larger pieces: shown beside it.
index_at=$(( $("$dt" meta "$F/archive.zra" | sed -n 's/^Index Offs: *//p') ))
index_size=$(stat -c %s "$F/index.bin")
bench -N "${fast_runs[@]}" -- "meta=$dt meta $F/archive.zra" \
    "read index=dd if=$F/archive.zra iflag=skip_bytes,count_bytes skip=$index_at count=$index_size bs=128k of=/dev/null status=none" \
    "cat index copy=cat $F/index.bin"
r=$(ratio "${mean[0]}" "${mean[1]}")
row 6 "\`meta\` on the $dat_files-entry archive" "$(cell 0)" \
    "reading its index bytes where they lie (\`dd\`, 128 KiB reads): $(cell 1); \`cat\` of a copy of them: $(cell 2)" \
    "$r ($(ratio "${mean[0]}" "${mean[2]}") to the copy)" "≤ 1.2" "$(verdict "$r" 1.2)"
fi

# Memory: what must be held, times 1.5, plus 16 MiB.
limit_kib() { awk -v b="$1" 'BEGIN { printf "%d", (1.5 * b) / 1024 + 16 * 1024 }'; }
memory_row() {  # id, operation, held bytes, what is held, command...
    local id=$1 op=$2 held=$3 what=$4
    shift 4
    local peak limit
    peak=$(peak_kib "$@")
    limit=$(limit_kib "$held")
    row "$id" "peak memory: $op" "$(mib "$peak")" "1.5 × $what ($(mib $((held / 1024)))) + 16 MiB = $(mib "$limit")" \
        "$(ratio "$peak" "$limit") of the limit" "≤ 1.0 of the limit" "$(verdict "$(ratio "$peak" "$limit")" 1.0)"
}
if wanted 7; then
entry_bytes=$(stat -c %s "$F/unpacked/$mid_name")
memory_row 7a "\`info\` on the DAT" $((dat_files * 24)) "the directory" "$dt" info "$F/cell.dat" "$mid_id"
memory_row 7b "\`list\` of the DAT" $((dat_files * 24)) "the directory" "$dt" list "$F/cell.dat"
memory_row 7c "\`export\` from the archive" "$entry_bytes" "one entry" "$dt" export "$F/archive.zra" "$mid_id" -o "$S/one.bin"
memory_row 7d "\`meta\` on the archive" $((dat_files * 60)) "the index records" "$dt" meta "$F/archive.zra"
memory_row 7e "\`zra-pack -c\` of $loose_label" $((loose_files * 60)) "the index records" \
    "$dt" zra-pack -c "$F/loose" "$S/pack-c.zra"
fi

if ! wanted 8; then
    :
elif has_command unpack; then
    bench "${many_runs[@]}" --prepare "rm -rf $S/out; mkdir -p $S/out" -- \
        "unpack --jobs 2=$dt unpack --jobs 2 $F/archive.zra $S/out" "tar -xf=tar -xf $F/files.tar -C $S/out"
    r=$(ratio "${mean[0]}" "${mean[1]}")
    row 8 "\`unpack --jobs 2\` of the $dat_files-entry archive" "$(cell 0)" "\`tar -xf\` of the same files: $(cell 1)" \
        "$r" "≤ 1.0" "$(verdict "$r" 1.0)"
else
    not_measured 8 "\`unpack --jobs 2\` of the archive" "command not built" "≤ 1.0"
fi

# The limit of convert -c is compressing the DAT's bytes themselves as one
# stream on both cores; the export route is what a user without convert does.
if ! wanted 9; then
    :
elif has_command convert; then
    scale=$(awk -v a="$dat_files" -v b="$route_count" 'BEGIN { print a / b }')
    bench "${many_runs[@]}" --prepare "rm -rf $S/route; mkdir -p $S/route" -- \
        "convert=$dt convert --compress --jobs 2 $F/cell.dat -o $S/converted.zra" \
        "zstd -3 -T2=zstd -3 -T2 -q -f $F/cell.dat -o $S/cell.dat.zst" \
        "export route ($route_count files)=while read -r id; do $dt export $F/cell.dat \$id -o $S/route/\$id || exit 1; done < $S/route-ids.txt"
    route=$(awk -v m="${mean[2]}" -v s="$scale" 'BEGIN { print m * s }')
    r=$(ratio "${mean[0]}" "${mean[1]}")
    row 9 "\`convert --compress --jobs 2\` of the $dat_files-file DAT" "$(cell 0)" \
        "\`zstd -3 -T2\` of the DAT file itself: $(cell 1); one \`export\` per file: $(cell 2) for $route_count files, so $(dur "$route") for all" \
        "$r; $(ratio "${mean[0]}" "$route") vs the export route" "≤ 2.0 (wall)" "$(verdict "$r" 2.0)"
    small=$(peak_kib "$dt" convert "$F/loose.zra" -o "$S/converted-small.zra")
    large=$(peak_kib "$dt" convert "$F/cell.dat" -o "$S/converted.zra")
    limit=$(limit_kib $((dat_files * 60)))
    row 9m "peak memory: \`convert\` of $loose_files and of $dat_files files" "$(mib "$small"); $(mib "$large")" \
        "1.5 × the index records of the larger + 16 MiB = $(mib "$limit")" "$(ratio "$large" "$limit") of the limit" \
        "flat; ≤ 1.0 of the limit" "$(verdict "$(ratio "$large" "$limit")" 1.0)"
else
    not_measured 9 "\`convert --compress --jobs 2\` of the DAT" "command not built" "≤ 2.0"
fi

if ! wanted 10; then
    :
elif has_command verify; then
    bench "${slow_runs[@]}" -- "verify --jobs 2=$dt verify --jobs 2 $F/archive-c.zra" \
        "zstd -t=zstd -t -q --no-asyncio $F/frames.zst"
    r=$(ratio "${mean[0]}" "${mean[1]}")
    row 10 "\`verify --jobs 2\` of the compressed $dat_files-entry archive" "$(cell 0)" \
        "\`zstd -t --no-asyncio\` of its frames back to back: $(cell 1)" "$r" "≤ 1.0" "$(verdict "$r" 1.0)"
else
    not_measured 10 "\`verify --jobs 2\` of the compressed archive" "command not built" "≤ 1.0"
fi

# Both sides warm: the unpacked folders and the archives in the page cache.
if ! wanted 11; then
    :
elif has_command diff; then
    bench "${many_runs[@]}" -- "diff --jobs 2=$dt diff --jobs 2 $F/archive.zra $F/archive-new.zra >/dev/null; [ \$? -eq 3 ]" \
        "diff -r=diff -r -q $F/unpacked $F/unpacked-new >/dev/null; [ \$? -eq 1 ]"
    r=$(ratio "${mean[0]}" "${mean[1]}")
    row 11 "\`diff --jobs 2\` of two $dat_files-entry archives, 1% of files changed" "$(cell 0)" \
        "\`diff -r\` of the two unpacked folders: $(cell 1)" "$r" "≤ 0.05" "$(verdict "$r" 0.05)"
else
    not_measured 11 "\`diff --jobs 2\` of two archives" "command not built" "≤ 0.05"
fi

if ! wanted 12; then
    :
elif ! has_command mount; then
    not_measured 12 "\`cat\` of every file through the mount" "command not built" "≤ 1.5"
elif [ ! -e /dev/fuse ]; then
    not_measured 12 "\`cat\` of every file through the mount" "no /dev/fuse on this machine" "≤ 1.5"
else
    mkdir -p "$mnt"
    remount="if mountpoint -q $mnt; then fusermount3 -u $mnt; fi; $dt mount $F/loose.zra $mnt"
    bench "${fast_runs[@]}" --prepare "$remount" -- "ls -l mounted=ls -l $mnt" "ls -l folder=ls -l $F/loose"
    row 12a "first \`ls -l\` of the $loose_files-file archive mounted" "$(cell 0)" \
        "\`ls -l\` of the unpacked folder: $(cell 1)" "$(ratio "${mean[0]}" "${mean[1]}")" "—" ""
    bench "${slow_runs[@]}" --prepare "rm -rf $S/lu; $remount" -- \
        "cat through mount=find $mnt -type f -exec cat {} + >/dev/null" "unpack=$dt unpack $F/loose.zra $S/lu"
    r=$(ratio "${mean[0]}" "${mean[1]}")
    row 12 "\`cat\` of every file through the mount" "$(cell 0)" "\`unpack\` of the archive: $(cell 1)" "$r" "≤ 1.5" \
        "$(verdict "$r" 1.5)"
fi

if ! wanted 17; then
    :
elif has_command map; then
    bench "${slow_runs[@]}" --prepare "rm -rf $S/world-files" -- "map=$dt map $world/world.dat -o $S/world.png" \
        "unpack --type FE=$dt unpack --type FE $world/world.dat $S/world-files"
    r=$(ratio "${mean[0]}" "${mean[1]}")
    peak=$(peak_kib "$dt" map "$world/world.dat" -o "$S/world.png")
    row 17 "\`map\` of a world of $world_side × $world_side landblocks (a 2041 × 2041 gray PNG)" \
        "$(cell 0); peak memory $(mib "$peak")" "\`unpack --type FE\` of the same landblocks: $(cell 1)" "$r" "≤ 0.5" \
        "$(verdict "$r" 0.5)"
else
    not_measured 17 "\`map\` of a world of $world_side × $world_side landblocks" "command not built" "≤ 0.5"
fi

# The viewer: one server on the archive, asked over one kept-alive loopback
# connection as a browser asks it (bench/peers/keepalive_client.c, and
# bench/serve_client.py beside it); its peak memory
# once it has answered both rows, beside info's on the same archive.
if ! wanted 15 && ! wanted 16; then
    :
elif has_command serve; then
    client_runs=$([ "$mode" = quick ] && echo 20 || echo 200)
    /usr/bin/time -f %M -o "$S/serve-peak" "$dt" serve --port 0 "$F/archive.zra" >"$S/serve.out" 2>"$S/serve.err" &
    timer=$!
    for _ in $(seq 600); do grep -q '^listening on' "$S/serve.out" 2>/dev/null && break; sleep 0.1; done
    url=$(sed -n 's#^listening on \(http://.*/\)$#\1#p' "$S/serve.out")
    [ -n "$url" ] || { cat "$S/serve.err" >&2; exit 1; }
    echo "== serve: first page, search ..." >&2
    # The round trip through the smallest client there is; Python's HTTP
    # client, as a script would page, beside it.
    read -r page_mean page_sd page_server _ < <("$client" "${url}api/containers/0/entries?limit=100" "$client_runs")
    read -r python_mean _ < <(python3 "$root/bench/serve_client.py" \
        "${url}api/containers/0/entries?limit=100" "$client_runs")
    read -r search_mean _ search_server search_server_sd < <("$client" \
        "${url}api/containers/0/entries?q=abc&limit=100" "$((client_runs / 10))" 2)
    # The server is the child of time, which writes the peak once it ends.
    kill -TERM "$(ps -o pid= --ppid "$timer")"
    wait "$timer"
    serve_peak=$(tail -n 1 "$S/serve-peak")

    bench -N "${fast_runs[@]}" -- "start-up=$dt --version"
    r=$(ratio "$page_mean" "${mean[0]}")
    row 15 "\`serve\`: first page of entries (limit 100) of the $dat_files-entry archive, kept-alive loopback round trip" \
        "$(dur "$page_mean") ± $(dur "$page_sd") (server: $(dur "$page_server"); through Python's http.client: $(dur "$python_mean"))" \
        "\`dat-tool --version\` (start-up): $(cell 0)" "$r" "≤ 0.2" "$(verdict "$r" 0.2)"
    bench "${fast_runs[@]}" -- "list=$dt list $F/archive.zra"
    r=$(ratio "$search_server" "${mean[0]}")
    row 16 "\`serve\`: a \`q\` search over the $dat_files-entry archive, server-side" \
        "$(dur "$search_server") ± $(dur "$search_server_sd") (round trip: $(dur "$search_mean"))" \
        "\`list\` of it to /dev/null: $(cell 0)" "$r" "≤ 0.5" "$(verdict "$r" 0.5)"
    info_peak=$(peak_kib "$dt" info "$F/archive.zra" "$mid_id")
    limit=$(limit_kib $((dat_files * 12)))
    row 16m "peak memory: \`serve\` of the archive (after rows 15 and 16)" "$(mib "$serve_peak")" \
        "\`info\` on it: $(mib "$info_peak"); 1.5 × its entry index (12 bytes an entry) + 16 MiB = $(mib "$limit")" \
        "$(ratio "$serve_peak" "$info_peak") × info; $(ratio "$serve_peak" "$limit") of the limit" "≤ 1.0 of the limit" \
        "$(verdict "$(ratio "$serve_peak" "$limit")" 1.0)"
else
    not_measured 15 "\`serve\`: first page of entries" "command not built" "≤ 0.2"
    not_measured 16 "\`serve\`: a \`q\` search" "command not built" "≤ 0.5"
fi

# Editing in place, on a copy of the archive made before each run and forced
# to storage (not timed). An edit must write the index once, durably: the
# floor of add is `cat` of the index bytes into a file and `sync` of it.
# compact copies what 10% of the entries removed left; its peer copies the
# whole archive (without a sync).
if ! has_command add; then
    wanted 13 && not_measured 13 "\`add\` of one file to the archive" "command not built" "≤ 1.5"
    wanted 14 && not_measured 14 "\`compact\` of the archive after \`remove\` of 10%" "command not built" "≤ 1.0"
else
    mkdir -p "$S/one"
    head -c 4096 "$F/index.bin" >"$S/one/7FFFFFF0.00FE"
    if wanted 13; then
        bench "${slow_runs[@]}" --prepare "cp $F/archive.zra $S/edit.zra && rm -f $S/index.copy && sync" -- \
            "add=$dt add $S/edit.zra $S/one --replace -q" "cat index + sync=cat $F/index.bin >$S/index.copy && sync $S/index.copy"
        r=$(ratio "${mean[0]}" "${mean[1]}")
        row 13 "\`add\` of one file to the $dat_files-entry archive" "$(cell 0)" \
            "\`cat\` of its index bytes into a file + \`sync\` of that file: $(cell 1)" "$r" "≤ 1.5" "$(verdict "$r" 1.5)"
    fi
    if wanted 14; then
        # Every tenth entry's id, as remove reads ids.
        "$dt" list "$F/archive.zra" | awk 'NR % 10 == 1 { split($1, key, ":"); print "0x" key[2] }' >"$S/tenth.txt"
        bench "${slow_runs[@]}" \
            --prepare "cp $F/archive.zra $S/compact.zra && $dt remove $S/compact.zra \$(cat $S/tenth.txt) >/dev/null && rm -f $S/copy.zra && sync" -- \
            "compact=$dt compact $S/compact.zra -q" "cp=cp $F/archive.zra $S/copy.zra" \
            "cp + sync=cp $F/archive.zra $S/copy.zra && sync $S/copy.zra"
        r=$(ratio "${mean[0]}" "${mean[1]}")
        row 14 "\`compact\` of the $dat_files-entry archive after \`remove\` of 10% of its entries" "$(cell 0)" \
            "\`cp\` of the archive: $(cell 1); \`cp\` + \`sync\` of the copy (compact forces its output to storage): $(cell 2)" \
            "$r ($(ratio "${mean[0]}" "${mean[2]}") to cp + sync)" "≤ 1.0" "$(verdict "$r" 1.0)"
    fi
fi

# ------------------------------------------------------------------- report
cpu_model=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
memory=$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
{
    echo "# Benchmarks"
    echo
    if [ "$mode" = quick ]; then
        echo "Written by \`bench/run.sh --quick\`: small fixtures, so the numbers only show that every row runs."
    else
        echo "Written by \`bench/run.sh$([ "$mode" = files ] && echo " --files $files")\` in one run; the lead re-runs it on a quiet machine."
    fi
    echo
    echo "- machine: $cpu_model, $(nproc) cores, $memory, $(uname -sr)"
    echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- binary: \`$("$dt" --version)\`; hyperfine $(hyperfine --version | cut -d' ' -f2), mean ± standard deviation (fastest–slowest run), each command run once before it is timed"
    echo "- fixtures (bench-fixtures, cached in \`$F\`): a cell DAT of $dat_files files in 256-byte blocks" \
        "($(mib $(($(stat -c %s "$F/cell.dat") / 1024)))), its files as an archive stored" \
        "($(mib $(($(stat -c %s "$F/archive.zra") / 1024)))) and compressed, a copy with 1% of the files changed," \
        "both unpacked, and $loose_label; a cell DAT of $world_blocks landblocks of generated terrain"
    echo "- ratio: dat-tool ÷ peer (smaller is better); memory rows: peak ÷ limit"
    echo
    echo "| # | operation | dat-tool | peer or limit | ratio | goal | verdict |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    # The measured reasons where goals are not met, kept by hand beside the script.
    if [ "$mode" != quick ]; then
        echo
        cat "$root/bench/notes.md"
    fi
} >"$output"
echo "wrote $output" >&2
