#!/usr/bin/env bash
# Measures the database service over HTTPS on loopback next to reference
# points taken in the same run, and prints one table. Run by hand, never in CI:
#   bench/run-bench.sh
# Builds in release mode into build-bench/ (PYLO_BENCH_BUILD_DIR), installs
# wrk and nginx-light with apt-get when missing. BENCH_SECONDS (default 2)
# is the length of each measurement; BENCH_SIZES (default "100 1000 10000")
# the device counts of the data sets.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PYLO_BENCH_BUILD_DIR:-$ROOT/build-bench}"
SECONDS_PER_RUN="${BENCH_SECONDS:-2}"
SIZES=(${BENCH_SIZES:-100 1000 10000})
CLIENTS=(1 8 32)
API="/Quenta/v1/DataStorage"

install_missing() {
  local missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
  command -v sqlite3 >/dev/null || missing+=(sqlite3)
  command -v curl >/dev/null || missing+=(curl)
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

build() {
  echo "Building (release) into $BUILD ..." >&2
  mkdir -p "$BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLO_BUILD_TESTS=OFF \
    > "$BUILD/configure.log" 2>&1 || { cat "$BUILD/configure.log" >&2; return 1; }
  cmake --build "$BUILD" -j "$(nproc)" --target PyloDBService pylo_bench_tool >&2
}

install_missing
build
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
BIN="$BUILD/bin"
TOOL="$BIN/pylo_bench_tool"
# The helper's own debug lines are of no interest here.
tool() { QT_LOGGING_RULES="*.debug=false" "$TOOL" "$@"; }
WORK="$(mktemp -d)"
# nginx's workers (an unprivileged user when started as root) read the files.
chmod 755 "$WORK"
SERVICE_PID=""
NGINX_PID=""

cleanup() {
  [[ -n "$SERVICE_PID" ]] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null
  [[ -n "$NGINX_PID" ]] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { tool freeport; }

wait_for_port() {
  local port="$1" pid="$2"
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The environment of one data set: its public folder.
use_data_set() {
  export PUBLIC="$WORK/public-$1" SystemRoot="$WORK/system" USERNAME=bench
  mkdir -p "$PUBLIC" "$SystemRoot"
}

start_service() {
  local size="$1"
  use_data_set "$size"
  (cd "$WORK" && exec "$BIN/PyloDBService" enable_debug > "$WORK/service-$size.log" 2>&1) &
  SERVICE_PID=$!
  wait_for_port "$SERVICE_PORT" "$SERVICE_PID" || { cat "$WORK/service-$size.log" >&2; exit 1; }
}

stop_service() {
  kill "$SERVICE_PID" && wait "$SERVICE_PID" || true
  SERVICE_PID=""
}

CA() { echo "$PUBLIC/ssl/my.cert"; }
BASIC="$(printf '%s' 'bench:bench-pw' | base64 -w0)"

# Logs the bench user in and keeps the session alive: prints the token.
login() {
  local reply token
  reply="$(curl -sS --cacert "$(CA)" -u bench:bench-pw -H 'Content-Type: application/octet-stream' \
    --data-binary Empty "https://127.0.0.1:$SERVICE_PORT$API/Login")"
  token="$(grep -o 'pub_[0-9A-Za-z{}-]*' <<<"$reply" | head -n1)"
  [[ -n "$token" ]] || { echo "login failed: $reply" >&2; exit 1; }
  curl -sS -o /dev/null --cacert "$(CA)" -u bench:bench-pw -H "token: $token" -X POST \
    "https://127.0.0.1:$SERVICE_PORT$API/DiffData?Action=Reset"
  echo "$token"
}

# wrk_script <file> <method> <path> <keep-alive yes|no> [body file] [header...]
wrk_script() {
  local file="$1" method="$2" path="$3" keep="$4" body="${5:-}"
  shift 5 || shift $#
  {
    echo "wrk.method = \"$method\""
    echo "wrk.path = \"$path\""
    [[ "$keep" == no ]] && echo 'wrk.headers["Connection"] = "close"'
    [[ -n "$body" ]] && echo "local f = io.open(\"$body\", \"rb\"); wrk.body = f:read(\"*a\"); f:close()"
    local header
    for header in "$@"; do
      echo "wrk.headers[\"${header%%:*}\"] = \"${header#*: }\""
    done
    cat <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %.1f %.3f %.3f %d %d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    e.status, e.connect + e.read + e.write + e.timeout))
end
EOF
  } > "$file"
}

# wrk_run <port> <clients> <script>: prints "<req/s> <p50> <p99> <non-2xx> <socket errors>".
wrk_run() {
  local port="$1" clients="$2" script="$3" threads
  threads=$((clients < 4 ? clients : 4))
  wrk -t"$threads" -c"$clients" -d"${SECONDS_PER_RUN}s" --timeout 60s -s "$script" \
    "https://127.0.0.1:$port" 2>&1 | awk '/^RESULT/ { print $2, $3, $4, $5, $6 }'
}

declare -A RPS P50
declare -a RSS=()
ROWS=()
# row <label> <size> <clients> <result line>
row() {
  local label="$1" size="$2" clients="$3" rps p50 p99 status errors
  read -r rps p50 p99 status errors <<<"$4"
  RPS["$label|$size|$clients"]="$rps"
  P50["$label|$size|$clients"]="$p50"
  ROWS+=("$(printf '| %-40s | %6s | %7s | %10s | %9s | %9s | %8s |' \
    "$label" "$size" "$clients" "$rps" "$p50" "$p99" "$((status + errors))")")
}

# measure <label> <size> <port> <script>: one row per client count.
measure() {
  local clients
  for clients in "${CLIENTS[@]}"; do
    row "$1" "$2" "$clients" "$(wrk_run "$3" "$clients" "$4")"
  done
}

peak_rss_mb() {
  awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$SERVICE_PID/status"
}
reset_peak_rss() { echo 5 > "/proc/$SERVICE_PID/clear_refs"; }

SERVICE_PORT="$(free_port)"
NGINX_PORT="$(free_port)"
mkdir -p "$WORK/www" "$WORK/lua" "$WORK/nginx"
: > "$WORK/www/status"
tool writebatch 32 "$WORK/write-batch.xml"

echo "Creating data sets: ${SIZES[*]} devices ..." >&2
for size in "${SIZES[@]}"; do
  use_data_set "$size"
  tool dataset "$BIN" "$SERVICE_PORT" "$size"
done

echo "Measuring the service (${SECONDS_PER_RUN} s per figure) ..." >&2
for size in "${SIZES[@]}"; do
  start_service "$size"
  token="$(login)"
  curl -sS --cacert "$(CA)" -u bench:bench-pw -H "token: $token" -o "$WORK/www/rall-$size.xml" \
    "https://127.0.0.1:$SERVICE_PORT$API/AccessData"
  if [[ "$size" == "${SIZES[0]}" ]]; then
    for keep in yes no; do
      wrk_script "$WORK/lua/status-$keep.lua" GET "$API/Status" "$keep" "" "Authorization: Basic $BASIC"
      measure "service Status (keep-alive=$keep)" - "$SERVICE_PORT" "$WORK/lua/status-$keep.lua"
    done
    wrk_script "$WORK/lua/logininfo.lua" GET "$API/LoginInfo" yes "" "Authorization: Basic $BASIC"
    measure "service LoginInfo" - "$SERVICE_PORT" "$WORK/lua/logininfo.lua"
  fi
  wrk_script "$WORK/lua/rall-$size.lua" GET "$API/AccessData" yes "" \
    "Authorization: Basic $BASIC" "token: $token"
  measure "service GET AccessData RALL" "$size" "$SERVICE_PORT" "$WORK/lua/rall-$size.lua"
  if [[ "$size" == "${SIZES[-1]}" ]]; then
    for clients in 32 100; do
      reset_peak_rss
      wrk_run "$SERVICE_PORT" "$clients" "$WORK/lua/rall-$size.lua" > /dev/null
      RSS[$clients]="$(peak_rss_mb)"
    done
  fi
  if [[ "$size" == "${SIZES[0]}" ]]; then
    token="$(login)"
    wrk_script "$WORK/lua/write.lua" POST "$API/AccessData" yes "$WORK/write-batch.xml" \
      "Authorization: Basic $BASIC" "token: $token" "Content-Type: application/octet-stream"
    measure "service POST write batch (32)" "$size" "$SERVICE_PORT" "$WORK/lua/write.lua"
    # Last: every login leaves a session behind for 30 s.
    wrk_script "$WORK/lua/login.lua" POST "$API/Login" yes "" \
      "Authorization: Basic $BASIC" "Content-Type: application/octet-stream"
    sed -i 's/^wrk.method = .*/&\nwrk.body = "Empty"/' "$WORK/lua/login.lua"
    measure "service Login" - "$SERVICE_PORT" "$WORK/lua/login.lua"
  fi
  stop_service
done

echo "Measuring the in-process read and the sqlite3 command ..." >&2
for size in "${SIZES[@]}"; do
  use_data_set "$size"
  for clients in "${CLIENTS[@]}"; do
    row "in-process read + XML writer" "$size" "$clients" \
      "$(tool inproc "$clients" "$SECONDS_PER_RUN" | awk '/^RESULT/ { print $2, $3, $4, $5, 0 }')"
  done
  # The rows of the shared data, as the read selects them, through the sqlite3 command.
  query="SELECT * FROM PyloGroup g JOIN PyloDataAuthority a ON a.data_DN = g.DN AND a.data_type = 1
           WHERE g.owner = '<\$NVMQ_OMNSRYO_JTIW/>';
         SELECT * FROM PyloDevice d JOIN PyloDataAuthority a ON a.data_DN = d.DN AND a.data_type = 2
           WHERE d.owner = '<\$NVMQ_OMNSRYO_JTIW/>';
         SELECT * FROM PyloOwnership o WHERE o.owner = '<\$NVMQ_OMNSRYO_JTIW/>';"
  runs=20
  times=()
  start_all=$(date +%s%N)
  for _ in $(seq 1 $runs); do
    t0=$(date +%s%N)
    sqlite3 -readonly "$PUBLIC/data.db" "$query" > /dev/null
    times+=($(( $(date +%s%N) - t0 )))
  done
  total=$(( $(date +%s%N) - start_all ))
  row "sqlite3 command (process per read)" "$size" 1 "$(printf '%s\n' "${times[@]}" | sort -n | awk -v runs=$runs -v total=$total '
    { t[NR] = $1 / 1e6 }
    END { printf "%.1f %.3f %.3f 0 0", runs / (total / 1e9), t[int(NR * 0.5) + 1], t[NR] }')"
done

echo "Measuring nginx with the same certificate and body sizes ..." >&2
use_data_set "${SIZES[0]}"
cat > "$WORK/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/nginx;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl;
    ssl_certificate $PUBLIC/ssl/my.cert;
    ssl_certificate_key $PUBLIC/ssl/my.key;
    root $WORK/www;
    default_type application/xml;
  }
}
EOF
chmod -R a+rX "$WORK/www"
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
wait_for_port "$NGINX_PORT" "$NGINX_PID" || { cat "$WORK/nginx/error.log" >&2; exit 1; }
for keep in yes no; do
  wrk_script "$WORK/lua/nginx-status-$keep.lua" GET /status "$keep"
  measure "nginx empty file (keep-alive=$keep)" - "$NGINX_PORT" "$WORK/lua/nginx-status-$keep.lua"
done
for size in "${SIZES[@]}"; do
  for keep in yes no; do
    wrk_script "$WORK/lua/nginx-rall-$size-$keep.lua" GET "/rall-$size.xml" "$keep"
    measure "nginx RALL-sized file (keep-alive=$keep)" "$size" "$NGINX_PORT" \
      "$WORK/lua/nginx-rall-$size-$keep.lua"
  done
done
kill "$NGINX_PID" && wait "$NGINX_PID" || true
NGINX_PID=""

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
verdict() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
  if (v == "n/a" || v == "") { print "n/a"; exit }
  ok = (op == ">=") ? (v + 0 >= t + 0) : (v + 0 <= t + 0); print ok ? "met" : "MISSED" }'; }
summary_row() { printf '| %-40s | %6s | %7s | %10s | %-41s |\n' "$@"; }

largest="${SIZES[-1]}"
status_ka="$(ratio "${RPS["service Status (keep-alive=yes)|-|32"]}" "${RPS["nginx empty file (keep-alive=yes)|-|32"]}")"
status_close="$(ratio "${RPS["service Status (keep-alive=no)|-|32"]}" "${RPS["nginx empty file (keep-alive=no)|-|32"]}")"
round_trip="$(ratio "${P50["service GET AccessData RALL|$largest|1"]}" "${P50["in-process read + XML writer|$largest|1"]}")"
line='|------------------------------------------|--------|---------|------------|-----------|-----------|----------|'
{
  echo
  echo "Load generator: wrk $(wrk -v 2>&1 | awk 'NR == 1 { print $2 }') (Debian package), HTTPS on 127.0.0.1; ${SECONDS_PER_RUN} s per figure."
  echo "Reference points, same run: nginx $("$NGINX" -v 2>&1 | sed 's|.*/||') with the same certificate and concurrency;"
  echo "in-process = local storage helper read + XML writer (threads = clients); sqlite3 = one process per read."
  echo "$line"
  printf '| %-40s | %6s | %7s | %10s | %9s | %9s | %8s |\n' "what" "size" "clients" "req/s" "p50 ms" "p99 ms" "errors"
  echo "$line"
  printf '%s\n' "${ROWS[@]}"
  echo "$line"
  summary_row "service/nginx Status keep-alive" - 32 "$status_ka" "target >= 0.50: $(verdict "$status_ka" ">=" 0.5)"
  summary_row "service/nginx Status no keep-alive" - 32 "$status_close" "target >= 0.50: $(verdict "$status_close" ">=" 0.5)"
  for size in "${SIZES[@]}"; do
    summary_row "service/nginx RALL keep-alive" "$size" 32 \
      "$(ratio "${RPS["service GET AccessData RALL|$size|32"]}" "${RPS["nginx RALL-sized file (keep-alive=yes)|$size|32"]}")" "requests per second"
  done
  summary_row "REST round trip / in-process, p50" "$largest" 1 "$round_trip" "target <= 1.50: $(verdict "$round_trip" "<=" 1.5)"
  summary_row "service peak RSS MB, RALL" "$largest" 32 "${RSS[32]}" "at 32 connections"
  summary_row "service peak RSS MB, RALL" "$largest" 100 "${RSS[100]}" "target < 150: $(verdict "${RSS[100]}" "<=" 149.99)"
  echo "$line"
  echo "errors = non-2xx answers + socket errors (a write refused with 503 while another write runs counts)."
}
