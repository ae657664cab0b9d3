#!/usr/bin/env bash
# Measures the database service over HTTPS on loopback next to reference
# points (nginx with the same certificate and TLS versions, the sqlite3
# command reading the same rows, and those rows read through SQLite's C
# interface) and prints one table with the targets.
# Run by hand, never in CI (see bench/README.md):
#   bench/run-bench.sh            # full run: long windows, 30+ samples per figure
#   BENCH_QUICK=1 bench/run-bench.sh   # a few minutes: short windows, no 100,000
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PYLO_BENCH_BUILD_DIR:-$ROOT/build-bench}"
QUICK="${BENCH_QUICK:-0}"
# SAMPLES: answers or runs a figure aims at per repetition; windows in
# seconds (MAX_WINDOW also caps a series of timed runs); IMPORT_CAP: the
# longest one import may take (a slower one is cut and counted as bad).
if [[ "$QUICK" == 1 ]]; then
  DEFAULT_SIZES="100 1000 10000" DEFAULT_REPS=1
  SAMPLES=5 MIN_WINDOW=2 MAX_WINDOW=8 RATE_WINDOW=3 RSS_WINDOW=5 IMPORT_CAP=30
else
  DEFAULT_SIZES="100 1000 10000 100000" DEFAULT_REPS=3
  SAMPLES=30 MIN_WINDOW=5 MAX_WINDOW=150 RATE_WINDOW=10 RSS_WINDOW=20 IMPORT_CAP=200
fi
SIZES=(${BENCH_SIZES:-$DEFAULT_SIZES})
# Password guesses are counted over a 20 s window.
GUESS_WINDOW=20
REPS="${BENCH_REPS:-$DEFAULT_REPS}"
MAX_WINDOW="${BENCH_MAX_WINDOW:-$MAX_WINDOW}"
IMPORT_CAP="${BENCH_IMPORT_CAP:-$IMPORT_CAP}"
# The groups of figures measured (the table shows "-" for the others).
FIGURES="${BENCH_FIGURES:-status rall write import login}"
wanted() { [[ " $FIGURES " == *" $1 "* ]]; }
# Every client of the benchmark is 127.0.0.1: one peer may open this many.
PEER_CONNECTIONS=2000
API="/Quenta/v1/DataStorage"

for command in wrk curl sqlite3 openssl; do
  command -v "$command" >/dev/null || { echo "missing: $command (see bench/README.md)" >&2; exit 1; }
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[[ -x "$NGINX" ]] || { echo "missing: nginx (see bench/README.md)" >&2; exit 1; }

echo "Building (release) into $BUILD ..." >&2
mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLO_BUILD_TESTS=OFF \
  > "$BUILD/configure.log" 2>&1 || { cat "$BUILD/configure.log" >&2; exit 1; }
cmake --build "$BUILD" -j "${BENCH_JOBS:-4}" --target PyloDBService pylo_bench_tool >&2

BIN="$BUILD/bin"
# Commands of the one-client RALL figures run on the CPUs of PIN (see
# pin_fast_cpus); empty otherwise.
PIN=()
# The helper's own debug lines are of no interest here.
tool() { "${PIN[@]}" env QT_LOGGING_RULES="*.debug=false" "$BIN/pylo_bench_tool" "$@"; }
WORK="$(mktemp -d)"
# nginx's workers (an unprivileged user when started as root) read the files.
chmod 755 "$WORK"
RAW="$WORK/raw.tsv"
: > "$RAW"
declare -A PID PORT TOKEN PROBE
NGINX_PID=""

cleanup() {
  local name
  for name in "${!PID[@]}"; do
    kill "${PID[$name]}" 2>/dev/null && wait "${PID[$name]}" 2>/dev/null
  done
  [[ -n "$NGINX_PID" ]] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

load1() { cut -d' ' -f1 /proc/loadavg; }
now() { date +%s.%N; }
elapsed_ms() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", (b - a) * 1000 }'; }

wait_for_port() {
  local port="$1" pid="$2"
  for _ in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The environment of one service: its public and system folders.
use_scope() {
  export PUBLIC="$WORK/public-$1" SystemRoot="$WORK/system-$1" USERNAME=bench
  mkdir -p "$PUBLIC" "$SystemRoot"
}
CA() { echo "$WORK/public-$1/ssl/my.cert"; }

# Waits until a process has used less than a tenth of a core for a second:
# the work of requests a client abandoned at the end of a window is done
# before the next window starts.
drain() {
  local pid="$1" before after quiet=0
  for _ in $(seq 1 600); do
    before="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"
    sleep 0.25
    after="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"
    if ((after - before <= 2)); then
      quiet=$((quiet + 1))
      ((quiet >= 4)) && return 0
    else
      quiet=0
    fi
  done
  echo "warning: process $pid still busy after 150 s" >&2
}

# build_data <name> <devices>: the data set and settings of one service.
build_data() {
  local name="$1" devices="$2" started
  use_scope "$name"
  PORT[$name]="$(tool freeport)"
  started="$(now)"
  # The allocator would hand memory back and fault it in again at every
  # record: a large data set took minutes instead of seconds.
  MALLOC_TRIM_THRESHOLD_=268435456 MALLOC_TOP_PAD_=67108864 \
    tool dataset "$BIN" "${PORT[$name]}" "$PEER_CONNECTIONS" "$devices"
  echo "  data set $name: $devices devices built in $(elapsed_ms "$started") ms" >&2
}

# launch <name>: starts the service of a data set and logs the bench user in.
launch() {
  local name="$1"
  use_scope "$name"
  (cd "$WORK" && exec "$BIN/PyloDBService" enable_debug >> "$WORK/service-$name.log" 2>&1) &
  PID[$name]=$!
  wait_for_port "${PORT[$name]}" "${PID[$name]}" || { cat "$WORK/service-$name.log" >&2; exit 1; }
  fresh_token "$name"
}

# stop <name> [signal]
stop() {
  # The shell's own "Killed" line for a service stopped on purpose is noise.
  kill "-${2:-TERM}" "${PID[$1]}" && wait "${PID[$1]}" 2>/dev/null || true
  unset "PID[$1]"
}

url() { echo "https://127.0.0.1:${PORT[$1]}$API/$2"; }
BASIC="$(printf '%s' 'bench:bench-pw' | base64 -w0)"

# Logs the bench user in (a session ends after a minute without requests)
# and writes the read script that carries the token.
fresh_token() {
  local name="$1" reply token
  reply="$(curl -sS --cacert "$(CA "$name")" -u bench:bench-pw \
    -H 'Content-Type: application/octet-stream' --data-binary Empty "$(url "$name" Login)")"
  token="$(grep -o 'pub_[0-9A-Za-z{}-]*' <<<"$reply" | head -n1)"
  [[ -n "$token" ]] || { echo "login failed: $reply" >&2; exit 1; }
  curl -sS -o /dev/null --cacert "$(CA "$name")" -u bench:bench-pw -H "token: $token" -X POST \
    "$(url "$name" 'DiffData?Action=Reset')"
  TOKEN[$name]="$token"
  wrk_script "$WORK/lua/rall-$name.lua" GET "$API/AccessData" yes "" \
    "Authorization: Basic $BASIC" "token: $token"
}

# record <figure key> <rep> <value> <samples> <non-2xx> <socket errors>
record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$(load1)" >> "$RAW"
}

# wrk_script <file> <method> <path> <keep-alive yes|no> <body file or ""> [header...]
wrk_script() {
  local file="$1" method="$2" path="$3" keep="$4" body="$5"
  shift 5
  {
    echo "wrk.method = \"$method\""
    echo "wrk.path = \"$path\""
    [[ "$keep" == no ]] && echo 'wrk.headers["Connection"] = "close"'
    [[ -n "$body" ]] && echo "local f = io.open(\"$body\", \"rb\"); wrk.body = f:read(\"*a\"); f:close()"
    local header
    for header in "$@"; do
      echo "wrk.headers[\"${header%%:*}\"] = \"${header#*: }\""
    done
    # Answers of 400 and above count in errors.status; refused connects in
    # errors.connect.
    cat <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %d %.3f %.3f %d %d %d\n",
    summary.requests, summary.duration, latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, e.status, e.connect, e.read + e.write + e.timeout))
end
EOF
  } > "$file"
}

# wrk_run <port> <connections> <seconds> <script>: prints
# "<2xx per s> <p50 ms> <p99 ms> <answers> <non-2xx> <refused> <other socket errors>".
wrk_run() {
  local port="$1" connections="$2" seconds="$3" script="$4" threads
  threads=$((connections < 4 ? connections : 4))
  "${PIN[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 120s -s "$script" \
    "https://127.0.0.1:$port" 2>&1 | awk '/^RESULT/ {
      printf "%.1f %s %s %d %d %d %d\n", ($2 - $6) / ($3 / 1e6), $4, $5, $2, $6, $7, $8 }'
}

# guess_script <file>: logins of the bench user with a wrong password, as
# fast as answered; prints "GUESSES <401s> <429s> <other answers> <us>
# <socket errors>". Only a 401 is a password tried.
guess_script() {
  cat > "$1" <<LUA
wrk.method = "POST"
wrk.path = "$API/Login"
wrk.body = "Empty"
wrk.headers["Authorization"] = "Basic $(printf '%s' 'bench:not-the-password' | base64 -w0)"
wrk.headers["Content-Type"] = "application/octet-stream"
LUA
  cat >> "$1" <<'LUA'
local threads = {}
setup = function(thread) table.insert(threads, thread) end
init = function() guessed = 0; refused = 0; others = 0 end
response = function(status)
  if status == 401 then guessed = guessed + 1
  elseif status == 429 then refused = refused + 1
  else others = others + 1 end
end
done = function(summary)
  local g, r, o = 0, 0, 0
  for _, thread in ipairs(threads) do
    g = g + thread:get("guessed"); r = r + thread:get("refused"); o = o + thread:get("others")
  end
  local e = summary.errors
  io.write(string.format("GUESSES %d %d %d %d %d\n", g, r, o, summary.duration,
    e.connect + e.read + e.write + e.timeout))
end
LUA
}

# guess_rate <rep> <connections>: password guesses per second from one
# address over GUESS_WINDOW seconds, on the guess service started afresh (its
# throttle knows no failure yet).
guess_rate() {
  local rep="$1" connections="$2" threads guessed refused others duration errors
  stop guess
  launch guess
  threads=$((connections < 4 ? connections : 4))
  read -r guessed refused others duration errors <<<"$(wrk -t"$threads" -c"$connections" \
    -d"${GUESS_WINDOW}s" --timeout 60s -s "$WORK/lua/guess.lua" "https://127.0.0.1:${PORT[guess]}" \
    2>&1 | awk '/^GUESSES/ { print $2, $3, $4, $5, $6 }')"
  record "guess|svc|$connections" "$rep" \
    "$(awk -v g="${guessed:-0}" -v d="${duration:-0}" 'BEGIN { if (d > 0) printf "%.2f", g / (d / 1e6) }')" \
    "${guessed:-0}" "${others:-0}" "${errors:-1}"
  echo "  guesses at $connections connections: ${guessed:-0} tried (401), ${refused:-0} refused (429)" >&2
}

# A window long enough for $SAMPLES answers at one connection, from one
# probe's time in ms.
window_for() {
  awk -v ms="$1" -v n="$SAMPLES" -v lo="$MIN_WINDOW" -v hi="$MAX_WINDOW" 'BEGIN {
    w = int(ms * n * 1.3 / 1000) + 1; if (w < lo) w = lo; if (w > hi) w = hi; print w }'
}

# rate <key> <rep> <pid to drain> <port> <connections> <seconds> <script>:
# records 2xx answers per second; a window without any answer records no
# figure and counts as one failure.
rate() {
  local key="$1" rep="$2" pid="$3" rps p50 p99 answers non2xx refused other
  read -r rps p50 p99 answers non2xx refused other <<<"$(wrk_run "$4" "$5" "$6" "$7")"
  ((${answers:-0} > 0)) || { rps="" other=$((${other:-0} + 1)); }
  record "$key" "$rep" "$rps" "${answers:-0}" "${non2xx:-0}" "$(( ${refused:-0} + ${other:-0} ))"
  [[ -n "$pid" ]] && drain "$pid"
  return 0
}

# latency <key> <rep> <pid> <port> <seconds> <script>: records the p50 in ms at one connection.
latency() {
  local key="$1" rep="$2" pid="$3" rps p50 p99 answers non2xx refused other
  read -r rps p50 p99 answers non2xx refused other <<<"$(wrk_run "$4" 1 "$5" "$6")"
  ((${answers:-0} > 0)) || { p50="" other=$((${other:-0} + 1)); }
  record "$key" "$rep" "$p50" "${answers:-0}" "${non2xx:-0}" "$(( ${refused:-0} + ${other:-0} ))"
  drain "$3"
}

# timed_runs <key> <rep> <cap seconds> <before> <command...>: runs the
# command until $SAMPLES runs or the cap, each after the untimed command
# <before> (":" for none); records the median time in ms of the runs that
# succeeded and counts the others as errors.
timed_runs() {
  local key="$1" rep="$2" cap="$3" before="$4" started t0 failures=0 runs=0
  shift 4
  local times=()
  started="$(now)"
  while ((runs < SAMPLES)); do
    $before
    t0="$(now)"
    if "$@" > /dev/null 2>> "$WORK/failures.log"; then
      times+=("$(elapsed_ms "$t0")")
    else
      failures=$((failures + 1))
    fi
    runs=$((runs + 1))
    awk -v s="$started" -v n="$(now)" -v cap="$cap" 'BEGIN { exit !(n - s > cap) }' && break
  done
  ((${#times[@]})) || { record "$key" "$rep" "" "$runs" "$failures" 0; return 0; }
  record "$key" "$rep" "$(printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 }
    END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')" \
    "${#times[@]}" "$failures" 0
}

# Peak and settled RSS of a service over a window, in MB.
reset_peak_rss() { echo 5 > "/proc/$1/clear_refs"; }
rss_mb() { awk -v k="$2:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# One upload of a device list; fails unless 2xx within the cap.
import_list() {
  local name="$1" file="$2"
  curl -sS -f -o /dev/null --max-time "$IMPORT_CAP" --cacert "$(CA "$name")" -u bench:bench-pw -H "token: ${TOKEN[$name]}" \
    -F "PyloVKT_DB.xml=@$file;type=application/octet-stream" "$(url "$name" AccessData)"
}

post_batch() {
  local name="$1"
  curl -sS -f -o /dev/null --cacert "$(CA "$name")" -u bench:bench-pw -H "token: ${TOKEN[$name]}" \
    -H 'Content-Type: application/octet-stream' --data-binary "@$WORK/write-batch.xml" \
    "$(url "$name" AccessData)"
}

# Every import starts from the same empty data set in a service started
# afresh (killed: it may still be writing an import cut at the cap).
fresh_import() {
  stop import KILL
  rm -f "$WORK/public-import/data.db-wal" "$WORK/public-import/data.db-shm"
  cp "$WORK/import-empty.db" "$WORK/public-import/data.db"
  launch import
}

sqlite_read() { "${PIN[@]}" sqlite3 -readonly "$WORK/public-$1/data.db" < "$WORK/anchor.sql"; }

# capi_read <key> <rep> <name>: the same rows read through SQLite's C
# interface by the helper, timed inside it (no process start, no output);
# records the median of up to $SAMPLES reads within the window cap.
capi_read() {
  local median runs rows
  if read -r median runs rows < <(tool readrows "$WORK/public-$3/data.db" "$SAMPLES" "$MAX_WINDOW" \
    2>> "$WORK/failures.log"); then
    record "$1" "$2" "$median" "$runs" 0 0
  else
    record "$1" "$2" "" 0 1 0
  fi
}

# The CPUs this script may use, one per line.
allowed_cpus() {
  awk '/^Cpus_allowed_list:/ { n = split($2, r, ",")
    for (i = 1; i <= n; i++) { m = split(r[i], b, "-"); for (c = b[1]; c <= b[m]; c++) print c } }' /proc/self/status
}
ALL_CPUS="$(allowed_cpus | paste -sd,)"

# cpu_times <data set>: "<cpu> <ms>" per CPU, the C-interface read of the
# data set (median of 3) on that CPU alone; a failed read counts as slow.
cpu_times() {
  local PIN cpu ms
  for cpu in $(allowed_cpus); do
    PIN=(taskset -c "$cpu")
    ms="$(tool readrows "$WORK/public-$1/data.db" 3 5 2>> "$WORK/failures.log" | cut -d' ' -f1)"
    echo "$cpu ${ms:-999999}"
  done
}

# pin_fast_cpus <rep> <size> <probe data set>: on some virtual machines a
# few CPUs run at times about 1.6 x slower than the others (the same read,
# pinned to each CPU in turn, takes one of two times, and which CPUs are
# slow changes within minutes). A one-client figure lands on whichever CPU
# the scheduler picks, so the ratio of two sizes could compare a fast CPU
# with a slow one. Pins the service of <size>, and sets PIN, to the CPUs
# within 1.25 x of the fastest (at least two: the service and its client
# run at once), and writes what it found under the table.
pin_fast_cpus() {
  local rep="$1" size="$2" times fast
  times="$(cpu_times "$3")"
  fast="$(sort -k2 -g <<<"$times" | awk 'NR == 1 { best = $2 }
    NR <= 2 || $2 <= best * 1.25 { printf "%s%s", sep, $1; sep = "," }')"
  taskset -a -p -c "$fast" "${PID[$size]}" > /dev/null
  PIN=(taskset -c "$fast")
  printf 'rep %s, %s devices: CPUs %s (ms per CPU: %s)\n' "$rep" "$size" "$fast" \
    "$(awk '{ printf "%s%s %s", sep, $1, $2; sep = ", " }' <<<"$times")" >> "$WORK/cpus.txt"
}

# unpin <size>: the service and the commands run on every CPU again.
unpin() {
  taskset -a -p -c "$ALL_CPUS" "${PID[$1]}" > /dev/null
  PIN=()
}

tls_version() {
  openssl s_client -connect "127.0.0.1:$1" < /dev/null 2>/dev/null \
    | awk '/^New, / { sub(",", "", $2); print $2; exit }'
}

# Whether a client that kept the session of one connection resumes it on
# the next (wrk does so: Status without keep-alive measures such handshakes).
tls_resumption() {
  local session="$WORK/tls-session-$1.pem"
  printf 'GET / HTTP/1.0\r\n\r\n' | openssl s_client -connect "127.0.0.1:$1" -ign_eof \
    -sess_out "$session" > /dev/null 2>&1
  if printf 'GET / HTTP/1.0\r\n\r\n' | openssl s_client -connect "127.0.0.1:$1" -ign_eof \
    -sess_in "$session" 2>/dev/null | grep -q '^Reused, '; then
    echo "sessions resumed"
  else
    echo "no session resumption"
  fi
}

# ---------------------------------------------------------------- set-up
mkdir -p "$WORK/www" "$WORK/lua" "$WORK/nginx"
: > "$WORK/www/status"
tool writebatch 32 "$WORK/write-batch.xml"
tool devicelist 1000 "$WORK/list-1000.xml"
tool devicelist 10000 "$WORK/list-10000.xml"
tool anchorquery > "$WORK/anchor.sql"

echo "Building data sets and starting one service per data set ..." >&2
# All data first: a session of a service started early would end while a
# large data set is being built.
for size in "${SIZES[@]}"; do
  build_data "$size" "$size"
done
build_data import 0
cp "$WORK/public-import/data.db" "$WORK/import-empty.db"
# Password guesses go to a service of their own: the throttle they meet
# would hold back the logins of the other figures, all from 127.0.0.1.
GUESS=()
if wanted login; then
  build_data guess 0
  GUESS=(guess)
fi
for name in "${SIZES[@]}" import "${GUESS[@]}"; do
  launch "$name"
done
SMALL="${SIZES[0]}"
MID=""
for size in "${SIZES[@]}"; do ((size == 10000)) && MID=10000; done
MID="${MID:-${SIZES[-1]}}"
BIG="${SIZES[-1]}"

# Replies of a read of all shared data, also served by nginx as files.
for size in "${SIZES[@]}"; do
  fresh_token "$size"
  t0="$(now)"
  curl -sS -f --cacert "$(CA "$size")" -u bench:bench-pw -H "token: ${TOKEN[$size]}" \
    -o "$WORK/www/rall-$size.xml" "$(url "$size" AccessData)"
  PROBE[$size]="$(elapsed_ms "$t0")"
  drain "${PID[$size]}"
done

NGINX_PORT="$(tool freeport)"
cat > "$WORK/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/nginx;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl backlog=4096;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $WORK/public-$SMALL/ssl/my.cert;
    ssl_certificate_key $WORK/public-$SMALL/ssl/my.key;
    root $WORK/www;
    default_type application/xml;
  }
}
EOF
chmod -R a+rX "$WORK/www"
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
wait_for_port "$NGINX_PORT" "$NGINX_PID" || { cat "$WORK/nginx/error.log" >&2; exit 1; }

S="${PORT[$SMALL]}"
wrk_script "$WORK/lua/status-yes.lua" GET "$API/Status" yes "" "Authorization: Basic $BASIC"
wrk_script "$WORK/lua/status-no.lua" GET "$API/Status" no "" "Authorization: Basic $BASIC"
wrk_script "$WORK/lua/nginx-status-yes.lua" GET /status yes ""
wrk_script "$WORK/lua/nginx-status-no.lua" GET /status no ""
wrk_script "$WORK/lua/login.lua" POST "$API/Login" yes "" \
  "Authorization: Basic $BASIC" "Content-Type: application/octet-stream"
sed -i 's/^wrk.method = .*/&\nwrk.body = "Empty"/' "$WORK/lua/login.lua"
guess_script "$WORK/lua/guess.lua"
for size in "${SIZES[@]}"; do
  wrk_script "$WORK/lua/nginx-rall-$size.lua" GET "/rall-$size.xml" yes ""
done

{
  echo "Service TLS: $(tls_version "$S"), $(tls_resumption "$S"); nginx TLS: $(tls_version "$NGINX_PORT"), $(tls_resumption "$NGINX_PORT") (same certificate)"
  for size in "${SIZES[@]}"; do
    echo "RALL reply of $size devices: $(stat -c %s "$WORK/www/rall-$size.xml") bytes," \
      "md5 $(md5sum < "$WORK/www/rall-$size.xml" | cut -c1-32), first read ${PROBE[$size]} ms"
  done
} > "$WORK/header.txt"

# ---------------------------------------------------------------- table
# Prints the figures recorded so far: at the end, or when the run is stopped.
report() {
  cat "$WORK/header.txt"
  echo "Mode: $([[ "$QUICK" == 1 ]] && echo quick || echo full), $REPS repetitions;" \
    "wrk $(wrk -v 2>&1 | awk 'NR == 1 { print $2 }'), $("$NGINX" -v 2>&1 | sed 's|.*/||'), $(sqlite3 --version | cut -d' ' -f1)," \
    "$(nproc) cores; one peer may open $PEER_CONNECTIONS connections."
  awk -F'\t' -v icap="$IMPORT_CAP" -v sizes="${SIZES[*]}" -v small="$SMALL" -v mid="$MID" -v big="$BIG" -f - "$RAW" <<'AWK'
function sortn(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
}
# Median, lowest and highest over the repetitions of one key.
function stats(key,   n, i, v, l, parts) {
  n = split(vals[key], parts, " ")
  if (n == 0) return
  for (i = 1; i <= n; i++) v[i] = parts[i] + 0
  sortn(v, n)
  med[key] = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  lo[key] = v[1]; hi[key] = v[n]
  n = split(loads[key], parts, " ")
  for (i = 1; i <= n; i++) l[i] = parts[i] + 0
  sortn(l, n)
  loadtxt[key] = (l[1] == l[n]) ? sprintf("%.1f", l[1]) : sprintf("%.1f-%.1f", l[1], l[n])
}
function num(v) { return (v >= 100) ? sprintf("%.0f", v) : sprintf("%.3g", v) }
function cell(key) {
  if (!(key in vals) || vals[key] ~ /^ *$/) return "-"
  return num(med[key]) " [" num(lo[key]) "-" num(hi[key]) "]"
}
function row(label, size, conns, unit, svc, anchor, aname,   ratio) {
  ratio = (anchor in med && med[anchor] > 0 && svc in med) ? sprintf("%.2f", med[svc] / med[anchor]) : "-"
  printf "| %-34s | %6s | %5s | %-5s | %-24s | %-7s | %-24s | %5s | %6s | %8s | %-9s |\n", label, size, conns, unit,
    cell(svc), aname, cell(anchor), ratio, (svc in minn) ? minn[svc] : "-",
    (svc in vals) ? bad[svc] : "-", (svc in vals) ? loadtxt[svc] : "-"
}
function verdict(ok, known) { return !known ? "n/a (not measured)" : (ok ? "met" : "MISSED") }
function target(text, value, ok, known) { printf "%-66s %-22s %s\n", text, value, verdict(ok, known) }
{
  vals[$1] = vals[$1] " " $3; loads[$1] = loads[$1] " " $7
  if (!($1 in minn) || $4 + 0 < minn[$1]) minn[$1] = $4 + 0
  nb[$1] += $5; ns[$1] += $6; bad[$1] = nb[$1] "/" ns[$1]
}
END {
  for (k in vals) stats(k)
  line = "|------------------------------------|--------|-------|-------|--------------------------|---------|--------------------------|-------|--------|----------|-----------|"
  print line
  printf "| %-34s | %6s | %5s | %-5s | %-24s | %-7s | %-24s | %5s | %6s | %8s | %-9s |\n", "figure", "size", "conns", "unit",
    "service median [min-max]", "anchor", "anchor median [min-max]", "ratio", "n/rep", "bad", "load 1m"
  print line
  split("32 128 1000", cs, " ")
  for (i = 1; i <= 3; i++)
    row("Status, no keep-alive", "-", cs[i], "2xx/s", "status-close|svc|" cs[i], "status-close|nginx|" cs[i], "nginx")
  row("Status, keep-alive", "-", 32, "2xx/s", "status-keep|svc|32", "status-keep|nginx|32", "nginx")
  ns_ = split(sizes, sz, " ")
  # Two anchors per size: the sqlite3 command, and the same rows read
  # through the C interface inside one process.
  for (i = 1; i <= ns_; i++) {
    row("RALL one client, p50", sz[i], 1, "ms", "rall-1|svc|" sz[i], "rall-1|sqlite3|" sz[i], "sqlite3")
    row("RALL one client, p50", sz[i], 1, "ms", "rall-1|svc|" sz[i], "rall-1|capi|" sz[i], "C API")
  }
  row("RALL throughput", mid, 1, "2xx/s", "rall-rate|svc|1", "", "")
  row("RALL throughput", mid, 8, "2xx/s", "rall-rate|svc|8", "rall-rate|nginx|8", "nginx")
  row("RALL throughput", mid, 100, "2xx/s", "rall-rate|svc|100", "", "")
  row("peak RSS, one client reading", big, 1, "MB", "rss-one|svc|" big, "", "")
  row("RSS after one client reading", big, 1, "MB", "rss-settled|svc|" big, "", "")
  row("peak RSS, 100 clients reading", mid, 100, "MB", "rss-100|svc|" mid, "", "")
  row("RSS after 100 clients, drained", mid, 100, "MB", "rss-100-settled|svc|" mid, "", "")
  row("write batch of 32 groups", small, 1, "ms", "write-batch|svc|" small, "", "")
  row("write batch of 32 groups", big, 1, "ms", "write-batch|svc|" big, "", "")
  row("import device list (multipart)", 1000, 1, "ms", "import|svc|1000", "", "")
  row("import device list (multipart)", 10000, 1, "ms", "import|svc|10000", "", "")
  row("Login", "-", 32, "2xx/s", "login|svc|32", "", "")
  row("Password guesses, one address", "-", 1, "401/s", "guess|svc|1", "", "")
  row("Password guesses, one address", "-", 64, "401/s", "guess|svc|64", "", "")
  print line
  print "n/rep: fewest samples (answers, runs) of one repetition; bad: non-2xx answers (or failed runs,"
  print "imports cut at " icap " s included) / refused or failed connections and windows without any"
  print "answer, summed over repetitions (for guesses: answers other than 401 and 429);"
  print "load 1m: the load average when each repetition's figure ended. Anchor C API: the rows the"
  print "sqlite3 command reads, read through SQLite's C interface inside one process (median of its runs)."
  print "RALL one client: the service, wrk and both anchors on the CPUs listed below the table."
  print ""
  print "Targets (medians):"
  for (i = 1; i <= 2; i++) {
    k = "status-close|svc|" cs[i]; a = "status-close|nginx|" cs[i]
    known = (k in med) && (a in med) && med[a] > 0
    r = known ? med[k] / med[a] : 0
    target("Status no keep-alive at " cs[i] " connections >= 0.5 of nginx", sprintf("%.2f", r), r >= 0.5, known)
  }
  for (i = 2; i <= 3; i++) {
    k = "status-close|svc|" cs[i]
    target("Status no keep-alive at " cs[i] " connections: no refusals", (k in vals) ? ns[k] " refused/failed" : "-", ns[k] == 0 && nb[k] == 0, k in vals)
  }
  k = "rall-1|svc|10000"; a = "rall-1|sqlite3|10000"; known = (k in med) && (a in med)
  r = known ? med[k] / med[a] : 0
  target("RALL 10,000, one client <= 1.5 x sqlite3 command", sprintf("%.2f x", r), r <= 1.5, known)
  a = "rall-1|capi|10000"
  if ((k in med) && (a in med) && med[a] > 0)
    printf "%-66s %-22s %s\n", "RALL 10,000, one client, to the rows read through the C API", sprintf("%.2f x", med[k] / med[a]), "(no target)"
  k = "rall-1|svc|100000"; a = "rall-1|svc|10000"; known = (k in med) && (a in med) && med[a] > 0
  r = known ? med[k] / med[a] : 0
  target("RALL 100,000 linear from 10,000 (<= 12 x, 10 x the data)", sprintf("%.2f x", r), r <= 12, known)
  k = "rall-rate|svc|8"; a = "rall-rate|svc|1"; known = (k in med) && (a in med) && med[a] > 0 && mid == 10000
  r = known ? med[k] / med[a] : 0
  target("RALL throughput, 8 clients >= 4 x one client (10,000)", sprintf("%.2f x", r), r >= 4, known)
  k = "rss-one|svc|100000"; known = (k in med)
  target("peak RSS, one RALL of 100,000 < 150 MB (20 s window)", known ? med[k] " MB" : "-", med[k] < 150, known)
  k = "rss-100|svc|10000"; known = (k in med) && mid == 10000
  target("peak RSS, 100 clients reading 10,000 < 150 MB (20 s window)", known ? med[k] " MB" : "-", med[k] < 150, known)
  k = "write-batch|svc|100000"; a = "write-batch|svc|" small; known = (k in med) && (a in med) && med[a] > 0
  r = known ? med[k] / med[a] : 0
  target("write batch at 100,000 <= 2 x at " small, sprintf("%.2f x", r), r <= 2, known)
  k = "import|svc|10000"; a = "import|svc|1000"
  if (nb[k] > 0 && (a in med) && nb[a] == 0) {
    # A cut run took longer than the cap: the ratio is at least cap / time of 1,000.
    r = icap * 1000 / med[a]
    printf "%-66s %-22s %s\n", "import of 10,000 devices <= 12 x import of 1,000", sprintf("> %.2f x (cut)", r),
      (r > 12) ? "MISSED" : "n/a (runs cut at the cap)"
  } else {
    known = (k in med) && (a in med) && med[a] > 0 && nb[a] == 0
    r = known ? med[k] / med[a] : 0
    target("import of 10,000 devices <= 12 x import of 1,000", sprintf("%.2f x", r), r <= 12, known)
  }
  k = "login|svc|32"; known = (k in med)
  target("Logins >= 1,000/s at 32 clients, no 503", known ? sprintf("%.0f/s, %d non-2xx", med[k], nb[k]) : "-", med[k] >= 1000 && nb[k] == 0, known)
  k = "guess|svc|64"; a = "guess|svc|1"; known = (k in med) && (a in med)
  target("Guesses/s at 64 connections no more than at 1 (one address)", known ? sprintf("%.2f vs %.2f", med[k], med[a]) : "-", med[k] <= med[a] * 1.1 + 0.05, known)
}
AWK
  if [[ -s "$WORK/cpus.txt" ]]; then
    echo ""
    echo "CPUs of the one-client RALL figures (C-interface read of $MID devices, 3 reads, on each CPU alone):"
    cat "$WORK/cpus.txt"
  fi
}
trap 'echo "Stopped: the figures so far." >&2; report; exit 130' INT TERM

# ---------------------------------------------------------------- figures
# Service and reference points alternate inside every repetition.
for rep in $(seq 1 "$REPS"); do
  echo "Repetition $rep of $REPS (load $(load1)) ..." >&2
  wanted status && for connections in 32 128 1000; do
    rate "status-close|svc|$connections" "$rep" "${PID[$SMALL]}" "$S" "$connections" "$RATE_WINDOW" "$WORK/lua/status-no.lua"
    rate "status-close|nginx|$connections" "$rep" "" "$NGINX_PORT" "$connections" "$RATE_WINDOW" "$WORK/lua/nginx-status-no.lua"
    sleep 1
  done
  if wanted status; then
    rate "status-keep|svc|32" "$rep" "${PID[$SMALL]}" "$S" 32 "$RATE_WINDOW" "$WORK/lua/status-yes.lua"
    rate "status-keep|nginx|32" "$rep" "" "$NGINX_PORT" 32 "$RATE_WINDOW" "$WORK/lua/nginx-status-yes.lua"
  fi

  wanted rall && for size in "${SIZES[@]}"; do
    fresh_token "$size"
    window="$(window_for "${PROBE[$size]}")"
    if ((size == BIG)) && ((window < RSS_WINDOW)); then window="$RSS_WINDOW"; fi
    pin_fast_cpus "$rep" "$size" "$MID"
    ((size == BIG)) && reset_peak_rss "${PID[$size]}"
    latency "rall-1|svc|$size" "$rep" "${PID[$size]}" "${PORT[$size]}" "$window" "$WORK/lua/rall-$size.lua"
    if ((size == BIG)); then
      record "rss-one|svc|$size" "$rep" "$(rss_mb "${PID[$size]}" VmHWM)" 1 0 0
      record "rss-settled|svc|$size" "$rep" "$(rss_mb "${PID[$size]}" VmRSS)" 1 0 0
    fi
    timed_runs "rall-1|sqlite3|$size" "$rep" "$MAX_WINDOW" : sqlite_read "$size"
    capi_read "rall-1|capi|$size" "$rep" "$size"
    unpin "$size"
    if ((size == MID)); then
      fresh_token "$size"
      rate "rall-rate|svc|1" "$rep" "${PID[$size]}" "${PORT[$size]}" 1 "$window" "$WORK/lua/rall-$size.lua"
      fresh_token "$size"
      rate "rall-rate|svc|8" "$rep" "${PID[$size]}" "${PORT[$size]}" 8 "$window" "$WORK/lua/rall-$size.lua"
      rate "rall-rate|nginx|8" "$rep" "" "$NGINX_PORT" 8 "$RATE_WINDOW" "$WORK/lua/nginx-rall-$size.lua"
      fresh_token "$size"
      reset_peak_rss "${PID[$size]}"
      rate "rall-rate|svc|100" "$rep" "${PID[$size]}" "${PORT[$size]}" 100 "$RSS_WINDOW" "$WORK/lua/rall-$size.lua"
      record "rss-100|svc|$size" "$rep" "$(rss_mb "${PID[$size]}" VmHWM)" 1 0 0
      record "rss-100-settled|svc|$size" "$rep" "$(rss_mb "${PID[$size]}" VmRSS)" 1 0 0
    fi
  done

  wanted write && for size in "$SMALL" "$BIG"; do
    fresh_token "$size"
    timed_runs "write-batch|svc|$size" "$rep" "$MAX_WINDOW" : post_batch "$size"
  done
  wanted import && for devices in 1000 10000; do
    timed_runs "import|svc|$devices" "$rep" "$IMPORT_CAP" fresh_import import_list import "$WORK/list-$devices.xml"
  done

  # Last: every login leaves a session behind for a while.
  if wanted login; then
    rate "login|svc|32" "$rep" "${PID[$SMALL]}" "$S" 32 "$RATE_WINDOW" "$WORK/lua/login.lua"
    guess_rate "$rep" 1
    guess_rate "$rep" 64
  fi
done

report
