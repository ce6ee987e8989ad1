#!/usr/bin/env bash
# Load test of the HTTP server on loopback with wrk, beside nginx serving the same bytes
# as static files in the same run: GET /load of an account with 5 searches x 50 auctions,
# and a 20 KB static file. Prints requests/s, latency percentiles and the ratios.
# bidwatch and nginx run on the same processors (SERVER_CPUS; nginx with a worker per
# processor there, bidwatch with its default), wrk on others (CLIENT_CPUS, a thread per
# processor unless THREADS is set); with fewer than 8 processors, or either set empty,
# nothing is pinned.
#
#   bench/http_bench.sh            (after `make build`)
#   DURATION=10s CONNECTIONS=64 THREADS=4 BIDWATCH_BENCH_PORT=18700 NGINX_BENCH_PORT=18701
#   SERVER_CPUS=0-3 CLIENT_CPUS=4-7 BIDWATCH=build/bidwatch
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${BIDWATCH:-build/bidwatch}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
port=${BIDWATCH_BENCH_PORT:-18700}
nginx_port=${NGINX_BENCH_PORT:-18701}
[ -x "$binary" ] || { echo "http_bench: $binary missing; run make build first" >&2; exit 1; }
case $binary in /*) ;; *) binary=$PWD/$binary ;; esac
# wrk and nginx are installed here only, with nginx not started as a system service: this
# script runs one of its own, on its own configuration.
if ! command -v wrk >/dev/null || { ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; }; then
  scripts/install-deps bench
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ "$(nproc)" -ge 8 ] && command -v taskset >/dev/null; then
  server_cpus=${SERVER_CPUS-0-3}
  client_cpus=${CLIENT_CPUS-4-7}
else
  server_cpus=${SERVER_CPUS-}
  client_cpus=${CLIENT_CPUS-}
fi
[ -n "$server_cpus" ] && [ -n "$client_cpus" ] || { server_cpus=; client_cpus=; }
# The command prefixes that pin the servers and wrk; empty when nothing is pinned.
on_server_cpus=()
on_client_cpus=()
if [ -n "$server_cpus" ]; then
  on_server_cpus=(taskset -c "$server_cpus")
  on_client_cpus=(taskset -c "$client_cpus")
fi
server_workers=$("${on_server_cpus[@]}" nproc)
threads=${THREADS:-$("${on_client_cpus[@]}" nproc)}

work=$(mktemp -d /tmp/bidwatch-bench.XXXXXX)
chmod 755 "$work"  # nginx workers may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# accounts.json: one account "bench" with 5 listing addresses of 50 auctions each.
{
  printf '{"bench":{"queries":{'
  for q in 1 2 3 4 5; do
    [ "$q" -gt 1 ] && printf ','
    printf '"http://marktplatz.example/liste?q=search%d":{"auctions":{' "$q"
    for a in $(seq 1 50); do
      [ "$a" -gt 1 ] && printf ','
      id=$((q * 1000 + a))
      printf '"http://marktplatz.example/market/%d":{"price":%d.5,"desc":"Auction number %d with a longer description text","gcal":"http://www.google.com/calendar/event?action=TEMPLATE&text=Auction%%20%d&dates=20270101T100000Z/20270101T100000Z","thumb":"http://marktplatz.example/market/images/%d.jpg","remaining":%d,"url":"http://marktplatz.example/market/%d","timestamp":%d,"is_price_final":false}' \
        "$id" "$a" "$id" "$id" "$id" $((a * 3600)) "$id" $((1800000000 + id))
    done
    printf '},"avg_price":0.0}'
  done
  printf '}}}'
} > "$work/accounts.json"

mkdir -p "$work/webapp" "$work/nginx/logs"
head -c 20480 /dev/urandom | base64 -w 76 | head -c 20480 > "$work/webapp/static.txt"

(cd "$work" && BIDWATCH_ADDRESS=127.0.0.1 BIDWATCH_PORT=$port exec "${on_server_cpus[@]}" "$binary") \
  > "$work/bidwatch.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q "Listening on" "$work/bidwatch.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "Listening on" "$work/bidwatch.log" || { cat "$work/bidwatch.log" >&2; exit 1; }

# nginx serves the very bytes bidwatch answers, as static files.
curl -s "http://127.0.0.1:$port/load/bench" > "$work/webapp/load.json"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $server_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 5s;
  types { application/json json; text/plain txt; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/webapp;
  }
}
CONF
"${on_server_cpus[@]}" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/logs/error.log" &
pids+=($!)
for _ in $(seq 1 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/static.txt" && break
  sleep 0.1
done

check_same() {
  cmp -s <(curl -s "http://127.0.0.1:$port$1") <(curl -s "http://127.0.0.1:$nginx_port$2") ||
    { echo "http_bench: $1 and nginx's $2 differ" >&2; exit 1; }
}
check_same /load/bench /load.json
check_same /static.txt /static.txt

# "name rps p50 p90 p99" from one wrk run, latencies in ms.
measure() {
  local name=$1 url=$2
  "${on_client_cpus[@]}" wrk -t"$threads" -c"$connections" -d"$duration" --latency "$url" | awk -v name="$name" '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    $1 == "50%" { p50 = ms($2) } $1 == "90%" { p90 = ms($2) } $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 }
    /Non-2xx/ { bad = $NF }
    END { printf "%s %s %s %s %s %s\n", name, rps, p50, p90, p99, bad + 0 }'
}

echo "wrk -t$threads -c$connections -d$duration --latency, loopback, $(nproc) processors;" \
  "servers on ${server_cpus:-any} (nginx $server_workers workers, bidwatch its default), wrk on ${client_cpus:-any}"
results=$(
  measure bidwatch-load "http://127.0.0.1:$port/load/bench"
  measure nginx-load "http://127.0.0.1:$nginx_port/load.json"
  measure bidwatch-static "http://127.0.0.1:$port/static.txt"
  measure nginx-static "http://127.0.0.1:$nginx_port/static.txt"
)
echo "load body: $(wc -c < "$work/webapp/load.json") bytes, static file: 20480 bytes"
echo "$results" | awk '
  BEGIN { printf "%-16s %12s %9s %9s %9s %8s\n", "target", "requests/s", "p50 ms", "p90 ms", "p99 ms", "non-2xx" }
  { printf "%-16s %12.0f %9.3f %9.3f %9.3f %8d\n", $1, $2, $3, $4, $5, $6; rps[$1] = $2; p99[$1] = $5 }
  END {
    printf "ratio bidwatch/nginx, load:   %.2f of the requests/s, %.2f x the p99 latency\n", rps["bidwatch-load"] / rps["nginx-load"], p99["bidwatch-load"] / p99["nginx-load"]
    printf "ratio bidwatch/nginx, static: %.2f of the requests/s, %.2f x the p99 latency\n", rps["bidwatch-static"] / rps["nginx-static"], p99["bidwatch-static"] / p99["nginx-static"]
  }'
