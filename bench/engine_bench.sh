#!/usr/bin/env bash
# Measures the update engine beside the standard tools doing the same work and prints the ratios:
#   sha256_file on a page-cached 1 GiB file      vs  openssl dgst -sha256          (target >= 0.95)
#                                                 and openssl speed -evp sha256 (target >= 0.90)
#   warm check pass over 100,000 unchanged files vs  a plain stat walk             (target <= 2x)
#   ombrel-cli update of one 1 GiB file (nginx)  vs  curl -o                       (target >= 1.15)
#   ombrel-cli update of 10,000 files of 4 KiB   vs  curl, same URLs, one connection (target >= 0.8)
#   peak memory of ombrel-cli during the 1 GiB download                           (target < 30 MB)
#   peak memory of ombrel-cli for 100 MiB of zeros sent gzip-encoded   (near the plain download's)
#   first install of 100,000 files of 4 KiB: peak memory                          (target <= 40 MB)
#   warm ombrel-cli update of those 100,000 unchanged files vs find's stat walk    (target <= 1.25x)
# Usage: bench/engine_bench.sh [build-dir]     (ROUNDS=n to change the number of alternating runs)
# Needs nginx, curl, openssl, python3 and /usr/bin/time; uses about 2.2 GiB of temporary disk,
# removed at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-5}
HERE=$ROOT/bench/engine

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DOMBREL_BUILD_UI=OFF -DOMBREL_BUILD_TESTS=OFF \
  -DOMBREL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target bench_engine ombrel-cli >/dev/null
CLI=$BUILD/ombrel-cli
BENCH=$BUILD/bench/bench_engine

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-engine-bench-XXXXXX")
chmod 755 "$WORK"  # nginx's workers run as an unprivileged user when started by root
cleanup() {
  if [ -f "$WORK/nginx.pid" ]; then kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Wall-clock seconds of one command, its output discarded; fails the script if the command fails.
seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >"$WORK/last.log" 2>&1 || { echo "failed: $*" >&2; tail -5 "$WORK/last.log" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
best() { sort -n | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
RESULTS=()
report() { RESULTS+=("$(printf '%-46s %9s %9s %7s  %s' "$@")"); }

echo "== SHA-256 of a page-cached 1 GiB file" >&2
BIG_DIR=$WORK/www/big/macos
mkdir -p "$BIG_DIR"
BIG=$BIG_DIR/big.bin
head -c 1073741824 /dev/urandom >"$BIG"
cat "$BIG" >/dev/null
expected=$(openssl dgst -sha256 -r "$BIG" | cut -d' ' -f1)
[ "$("$BENCH" --hash "$BIG")" = "$expected" ] || { echo "digests differ" >&2; exit 1; }
ours=() theirs=()
for _ in 1 2 3 4 5; do
  theirs+=("$(seconds openssl dgst -sha256 "$BIG")")
  ours+=("$(seconds "$BENCH" --hash "$BIG")")
done
o=$(printf '%s\n' "${ours[@]}" | best)
t=$(printf '%s\n' "${theirs[@]}" | best)
report "sha256_file 1 GiB vs openssl dgst (s, best/5)" "$o" "$t" "$(ratio "$t" "$o")" "speed ratio, target >= 0.95"
# SHA-256 alone over 64 KiB blocks in memory: the limit hashing a file can approach.
limit=$(openssl speed -evp sha256 -bytes 65536 -seconds 3 2>/dev/null | awk '/^sha256/ { sub("k", "", $2); print $2 * 1000 / 1e6 }')
ours_rate=$(awk -v s="$o" 'BEGIN { printf "%.0f", 1073741824 / s / 1e6 }')
report "sha256_file vs openssl speed 64 KiB (MB/s)" "$ours_rate" "$(printf '%.0f' "$limit")" \
  "$(ratio "$ours_rate" "$limit")" "speed ratio, target >= 0.90"

echo "== warm check pass vs stat walk, 100,000 files" >&2
"$BENCH" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$WORK/check.json" --benchmark_out_format=json >/dev/null
read -r check walk < <(python3 - "$WORK/check.json" <<'PY'
import json, sys
rows = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
print(rows["check_pass_warm/100000_median"], rows["stat_walk/100000_median"])
PY
)
report "check pass vs stat walk (ms, median/3)" "$(printf '%.0f' "$check")" "$(printf '%.0f' "$walk")" \
  "$(ratio "$check" "$walk")x" "time ratio, target <= 2x"

echo "== downloads from nginx on 127.0.0.1" >&2
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/nginx-tmp"
sed -e "s|@WORK@|$WORK|g" -e "s|@PORT@|$PORT|g" "$HERE/nginx.conf.in" >"$WORK/nginx.conf"
python3 "$HERE/make_release.py" "$WORK/www" big big "$PORT" "$WORK/curl-big"
python3 "$HERE/make_release.py" "$WORK/www" small 10000 "$PORT" "$WORK/curl-small"
python3 "$HERE/make_release.py" "$WORK/www" zeros zeros "$PORT" "$WORK/curl-zeros"
python3 "$HERE/make_release.py" "$WORK/www" many 100000 "$PORT" "$WORK/curl-many"
nginx -c "$WORK/nginx.conf" -p "$WORK" -e "$WORK/nginx-error.log"
for _ in $(seq 50); do
  curl -s -f -o /dev/null "http://127.0.0.1:$PORT/big/manifest.json" && break
  sleep 0.1
done
BIG_URL=$(sed -n 's/^url = "\(.*\)"$/\1/p' "$WORK/www/big.curl")

# Each run starts with the disk's write-back done, so one run's dirty pages do not slow the next;
# the clearing is not timed.
fresh() {
  rm -rf "$WORK/data" "$WORK/curl-big.bin" "$WORK/curl-small"
  sync
}
update() {  # base-name
  OMBREL_LAUNCHER_BASE="http://127.0.0.1:$PORT/$1/" OMBREL_LAUNCHER_DATA="$WORK/data" \
    /usr/bin/time -f %M -a -o "$WORK/rss-$1" "$CLI" update
}
curl_big() { curl -s -f -o "$WORK/curl-big.bin" "$BIG_URL"; }
curl_small() { curl -s -f --create-dirs -K "$WORK/www/small.curl"; }

ours=() theirs=()
for _ in $(seq "$ROUNDS"); do
  fresh
  ours+=("$(seconds update big)")
  fresh
  theirs+=("$(seconds curl_big)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
report "1 GiB: ombrel-cli update vs curl -o (s, median)" "$o" "$t" "$(ratio "$t" "$o")" \
  "speed ratio, target >= 1.15"
rss_kb=$(sort -n "$WORK/rss-big" | tail -1)
rm -rf "$WORK/data" "$WORK/curl-big.bin"

ours=() theirs=()
for _ in $(seq "$ROUNDS"); do
  fresh
  ours+=("$(seconds update small)")
  fresh
  theirs+=("$(seconds curl_small)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
report "10,000 x 4 KiB: ombrel-cli vs curl (s, median)" "$o" "$t" "$(ratio "$t" "$o")" \
  "speed ratio, target >= 0.8"
report "peak memory of ombrel-cli, 1 GiB (MB)" "$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "-" "-" "max RSS, target < 30 MB"

echo "== 100,000 files: first install, then warm runs" >&2
rm -rf "$WORK/many-data"
many() {
  OMBREL_LAUNCHER_BASE="http://127.0.0.1:$PORT/many/" OMBREL_LAUNCHER_DATA="$WORK/many-data" \
    /usr/bin/time -f %M -a -o "$WORK/rss-many" "$CLI" update
}
(many >/dev/null 2>&1) || { echo "the 100,000-file install failed" >&2; exit 1; }
many_kb=$(cat "$WORK/rss-many")
ours=() theirs=()
for _ in $(seq "$ROUNDS"); do
  ours+=("$(seconds many)")
  theirs+=("$(seconds find "$WORK/many-data/game" -type f -printf '%s\n')")
done
o=$(printf '%s\n' "${ours[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
report "warm update, 100,000 files vs find (s, median)" "$o" "$t" "$(ratio "$o" "$t")x" \
  "time ratio, target <= 1.25x"
report "peak memory, first install of 100,000 files (MB)" \
  "$(awk -v k="$many_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "-" "-" "max RSS, target <= 40 MB"
rm -rf "$WORK/many-data" "$WORK/www/many"

echo "== 100 MiB of zeros, gzip-encoded" >&2
fresh
(update zeros >/dev/null 2>&1) || { echo "the gzip-encoded download failed" >&2; exit 1; }
zeros_kb=$(sort -n "$WORK/rss-zeros" | tail -1)
report "peak memory, 100 MiB gzip zeros (MB)" "$(awk -v k="$zeros_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$(ratio "$zeros_kb" "$rss_kb")" "max RSS beside the plain 1 GiB download's, target near 1"

printf '%-46s %9s %9s %7s  %s\n' "measurement" "ours" "reference" "ratio" "meaning"
printf '%s\n' "${RESULTS[@]}"
