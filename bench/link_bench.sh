#!/usr/bin/env bash
# Many small files over a link with a round trip, the launcher's engine beside curl fetching the
# same addresses 16 at a time:
#   first install of 1,000 files of 2–30 KB (about 16 MB) at 40 ms round trip
#     over HTTP/1.1                  vs  curl --parallel --parallel-max 16        (target <= 1.25x)
#     over HTTPS with HTTP/2 offered vs  curl --parallel --parallel-max 16        (target <= 1.25x)
# The link is bench/delay_proxy.py (each direction held RTT/2) in front of nginx on 127.0.0.1;
# curl's list holds the manifest too, as the launcher fetches it first. The certificate is
# made for the run and trusted by both through a CA file (bench_link_update takes it).
# Usage: bench/link_bench.sh [build-dir]     (ROUNDS=n rounds, RTT_MS=n round trip)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-3}
RTT_MS=${RTT_MS:-40}
HERE=$ROOT/bench

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DOMBREL_BUILD_UI=OFF -DOMBREL_BUILD_TESTS=OFF \
  -DOMBREL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j2 --target bench_link_update >/dev/null
UPDATE=$BUILD/bench/bench_link_update

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-link-bench-XXXXXX")
chmod 755 "$WORK"  # nginx's workers run as an unprivileged user when started by root
PIDS=()
cleanup() {
  if [ -f "$WORK/nginx.pid" ]; then kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true; fi
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >"$WORK/last.log" 2>&1 || { echo "failed: $*" >&2; tail -5 "$WORK/last.log" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 1 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
HTTP_PORT=$(free_port)
HTTPS_PORT=$(free_port)
mkdir -p "$WORK/nginx-tmp"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/nginx-tmp;
  proxy_temp_path $WORK/nginx-tmp;
  fastcgi_temp_path $WORK/nginx-tmp;
  uwsgi_temp_path $WORK/nginx-tmp;
  scgi_temp_path $WORK/nginx-tmp;
  types { application/json json; }
  default_type application/octet-stream;
  server { listen 127.0.0.1:$HTTP_PORT; root $WORK/www; }
  server {
    listen 127.0.0.1:$HTTPS_PORT ssl http2;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    root $WORK/www;
  }
}
CONF
python3 "$ROOT/bench/engine/make_release.py" "$WORK/www" link link 0 "$WORK/unused"
nginx -c "$WORK/nginx.conf" -p "$WORK" -e "$WORK/nginx-error.log"

half=$(awk -v r="$RTT_MS" 'BEGIN { print r / 2 }')
HTTP_LINK=$(free_port)
HTTPS_LINK=$(free_port)
python3 "$HERE/delay_proxy.py" "$HTTP_LINK" "$HTTP_PORT" "$half" & PIDS+=($!)
python3 "$HERE/delay_proxy.py" "$HTTPS_LINK" "$HTTPS_PORT" "$half" & PIDS+=($!)
for _ in $(seq 100); do
  curl -s -f -o /dev/null "http://127.0.0.1:$HTTP_LINK/link/manifest.json" &&
    curl -s -f -o /dev/null --cacert "$WORK/cert.pem" "https://127.0.0.1:$HTTPS_LINK/link/manifest.json" &&
    break
  sleep 0.1
done

# curl's list: the manifest, then every file with the launcher's own address (hash query).
curl_list() {  # base-url list-file
  python3 - "$WORK/www/link/manifest.json" "$1" "$WORK/curl-out" >"$2" <<'PY'
import json, sys
manifest, base, out = sys.argv[1:4]
files = json.load(open(manifest))["platforms"]["macos"]["files"]
print('url = "%smanifest.json"\noutput = "%s/manifest.json"' % (base, out))
for f in files:
    print('url = "%smacos/%s?h=%s"\noutput = "%s/%s"' % (base, f["path"], f["sha256"][:16], out, f["path"]))
PY
}
HTTP_BASE="http://127.0.0.1:$HTTP_LINK/link/"
HTTPS_BASE="https://127.0.0.1:$HTTPS_LINK/link/"
curl_list "$HTTP_BASE" "$WORK/http.curl"
curl_list "$HTTPS_BASE" "$WORK/https.curl"

fresh() { rm -rf "$WORK/data" "$WORK/curl-out"; }
ours() { OMBREL_LAUNCHER_BASE="$1" OMBREL_LAUNCHER_DATA="$WORK/data" "$UPDATE" "$WORK/cert.pem"; }
theirs() { curl -s -f --parallel --parallel-max 16 --create-dirs --cacert "$WORK/cert.pem" -K "$1"; }

printf '%-50s %9s %9s %7s  %s\n' "measurement ($RTT_MS ms round trip)" "ours" "curl" "ratio" "meaning"
for kind in http https; do
  if [ "$kind" = http ]; then base=$HTTP_BASE; label="1,000 files, HTTP/1.1"; else base=$HTTPS_BASE; label="1,000 files, HTTPS, HTTP/2 offered"; fi
  o=() t=()
  for _ in $(seq "$ROUNDS"); do
    fresh
    o+=("$(seconds ours "$base")")
    used=$(sed -n 's/.*downloads: .* at most \([0-9]*\) at once over \(.*\)$/\1 in flight, \2/p' "$WORK/data/launcher.log" | tail -1)
    fresh
    t+=("$(seconds theirs "$WORK/$kind.curl")")
  done
  om=$(printf '%s\n' "${o[@]}" | median)
  tm=$(printf '%s\n' "${t[@]}" | median)
  printf '%-50s %9s %9s %7s  %s\n' "$label (s, median/$ROUNDS)" "$om" "$tm" "$(ratio "$om" "$tm")x" \
    "time ratio, target <= 1.25x ($used)"
done
