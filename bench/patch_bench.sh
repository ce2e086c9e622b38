#!/usr/bin/env bash
# Patches beside whole downloads, from nginx on 127.0.0.1 with every answer capped at 25 MiB/s
# (a player's link, not loopback): a 256 MiB file installed whole, then patched twice, two rounds.
#   16 scattered 64-byte edits: bytes sent (index and ranges) against the file's size, target <= 1 %
#   1 MiB inserted at 30 %: bytes sent against 1 MiB + 1 % of the file
#   the patch's time against the whole file's over the same link, target <= 0.2
#   peak memory of ombrel-cli during the patch, target < 40 MB
#   the file moved, copied, renamed with 64 bytes changed: bytes sent and time beside the whole
#   download, target <= 1 % sent
# Usage: bench/patch_bench.sh [BUILD_DIR]   (default build-bench); about 1.5 GiB of temporary disk.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-2}
SIZE=$((256 * 1024 * 1024))

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DOMBREL_BUILD_UI=OFF -DOMBREL_BUILD_TESTS=OFF \
  -DOMBREL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target ombrel-cli >/dev/null
CLI=$BUILD/ombrel-cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-patch-bench-XXXXXX")
chmod 755 "$WORK"  # nginx's workers run as an unprivileged user when started by root
cleanup() {
  if [ -f "$WORK/nginx.pid" ]; then kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/nginx-tmp" "$WORK/www/macos/data" "$WORK/www/macos/bin"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 64; }
http {
  log_format sent '\$bytes_sent';
  access_log $WORK/sent.log sent;
  client_body_temp_path $WORK/nginx-tmp;
  proxy_temp_path $WORK/nginx-tmp;
  fastcgi_temp_path $WORK/nginx-tmp;
  uwsgi_temp_path $WORK/nginx-tmp;
  scgi_temp_path $WORK/nginx-tmp;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
    limit_rate 25m;
  }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK" -e "$WORK/nginx-error.log"

printf '#!/bin/sh\necho game\n' >"$WORK/www/macos/bin/game"
chmod 755 "$WORK/www/macos/bin/game"
PAK=$WORK/www/macos/data/world.pak
publish() {  # version
  # By path: a store would keep a 256 MiB copy of every round's file.
  "$CLI" publish "$WORK/www/macos" --version "$1" --launch bin/game --no-store \
    --out "$WORK/www/manifest.json" >/dev/null
}
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }'
}
update() {
  OMBREL_LAUNCHER_BASE="http://127.0.0.1:$PORT/" OMBREL_LAUNCHER_DATA="$WORK/data" \
    /usr/bin/time -f %M -o "$WORK/rss" "$CLI" update
}
sent_since_mark() { awk '{ s += $1 } END { printf "%d\n", s }' "$WORK/sent.log"; }
mark() { : >"$WORK/sent.log"; kill -USR1 "$(cat "$WORK/nginx.pid")"; sleep 0.2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
row() { printf '%-52s %10s %10s %8s  %s\n' "$@"; }

row "measurement" "ours" "reference" "ratio" "meaning"
for round in $(seq "$ROUNDS"); do
  rm -rf "$WORK/data" "$WORK/www/chunks"
  # head ends the stream early, which the pipe's status would take for a failure.
  openssl enc -aes-128-ctr -pbkdf2 -nosalt -pass "pass:ombrel-patch-$round" -in /dev/zero \
    2>/dev/null | head -c "$SIZE" >"$PAK" || true
  [ "$(stat -c %s "$PAK")" = "$SIZE" ] || { echo "cannot make $PAK" >&2; exit 1; }
  publish "1.$round.0"
  mark
  whole=$(seconds update)
  whole_sent=$(sent_since_mark)

  # 16 edits of 64 bytes, spread over the file.
  python3 - "$PAK" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    size = f.seek(0, 2)
    for i in range(16):
        f.seek(size * (2 * i + 1) // 32)
        f.write(bytes(64 * [i + 1]))
PY
  publish "1.$round.1"
  mark
  patch=$(seconds update)
  patch_sent=$(sent_since_mark)
  patch_kb=$(cat "$WORK/rss")
  row "round $round: 16 x 64 B edits in 256 MiB, sent (MB)" "$(mb "$patch_sent")" "$(mb "$SIZE")" \
    "$(ratio "$patch_sent" "$SIZE")" "share of the file sent, index included, target <= 0.01"
  row "round $round: that patch vs the whole file (s, 25 MiB/s)" "$patch" "$whole" \
    "$(ratio "$patch" "$whole")" "time ratio, target <= 0.2 (whole: $(mb "$whole_sent") MB sent)"
  row "round $round: peak memory of the patch (MB)" "$(awk -v k="$patch_kb" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "-" "-" "max RSS, target < 40 MB"

  # 1 MiB of new bytes inserted at 30 %.
  python3 - "$PAK" <<'PY'
import os, sys
path = sys.argv[1]
with open(path, "rb") as f:
    data = f.read()
at = len(data) * 3 // 10
with open(path + ".new", "wb") as f:
    f.write(data[:at] + os.urandom(1 << 20) + data[at:])
os.replace(path + ".new", path)
PY
  publish "1.$round.2"
  mark
  insert=$(seconds update)
  insert_sent=$(sent_since_mark)
  allowed=$((1048576 + SIZE / 100))
  row "round $round: 1 MiB inserted at 30 %, sent (MB)" "$(mb "$insert_sent")" "$(mb "$allowed")" \
    "$(ratio "$insert_sent" "$allowed")" "against 1 MiB + 1 % of the file, target <= 1 ($insert s)"

  # The same bytes elsewhere: moved to another folder, then a second copy, then a renamed copy
  # with 64 bytes changed (the installed ones stay on disk, as a player's do).
  reuse() {  # label, version
    publish "$2"
    mark
    local took sent
    took=$(seconds update)
    sent=$(sent_since_mark)
    row "round $round: $1, sent (MB)" "$(mb "$sent")" "$(mb "$whole_sent")" \
      "$(ratio "$sent" "$whole_sent")" "against the whole download, target <= 0.01"
    row "round $round: $1 (s)" "$took" "$whole" "$(ratio "$took" "$whole")" \
      "time against the whole download"
  }
  mkdir -p "$WORK/www/macos/maps"
  mv "$PAK" "$WORK/www/macos/maps/world.pak"
  reuse "moved to another folder" "1.$round.3"
  cp "$WORK/www/macos/maps/world.pak" "$WORK/www/macos/data/copy.pak"
  reuse "a second copy under another name" "1.$round.4"
  rm "$WORK/www/macos/data/copy.pak"
  mv "$WORK/www/macos/maps/world.pak" "$WORK/www/macos/data/renamed.pak"
  python3 - "$WORK/www/macos/data/renamed.pak" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(f.seek(0, 2) // 2)
    f.write(bytes(64 * [0xA5]))
PY
  reuse "renamed, 64 bytes changed" "1.$round.5"
  rm -rf "$WORK/www/macos/data/renamed.pak" "$WORK/www/macos/maps"
done
