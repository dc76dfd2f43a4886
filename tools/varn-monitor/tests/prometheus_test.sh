#!/usr/bin/env bash
# The lab on a real Prometheus (Debian's prometheus): three monitors follow
# three logs that grow a row a second, Prometheus scrapes them every second
# and evaluates the lab's alert rules (deploy/prometheus/varn.rules.yml)
# every second. A safety stop written into bench-2's log must fire
# VarnSafetyStop for bench-2 within 60 s, and no alert may come up for the
# other two. With "rules": the deploy files checked and the rules' unit
# tests run by promtool.
#   prometheus_test.sh MONITOR_BINARY DEPLOY_DIR [rules]
set -euo pipefail
monitor="$1"
deploy="$(cd "$2" && pwd)"
for tool in prometheus promtool curl; do
  command -v "$tool" >/dev/null || {
    echo "prometheus_test: no $tool here (Debian packages prometheus and curl): skipped"
    exit 77
  }
done

fail() {
  echo "prometheus_test: $*" >&2
  exit 1
}

if [ "${3:-}" = rules ]; then
  promtool check config "$deploy/prometheus/prometheus.yml" || fail "promtool check config failed"
  promtool test rules "$deploy/prometheus/varn.rules.test.yml" || fail "promtool test rules failed"
  exit 0
fi

work="$(mktemp -d /tmp/varn-prometheus-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

title=$'Varnotherm         Log-Datei          Cable heating bench controller\r\n\r\nMeasurement Time;Special Events;Measured Cable Temp;Wanted Current;Current measured by PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;Cable Resistance;\r\n\r\n'
for bench in 1 2 3; do
  mkdir -p "$work/bench-$bench"
  printf '%s0;08:00 - Programmstart\r\n0;08:00 - User Lab%s startet a new Measurement! Date: 2026-12-25\r\n15;08:00 - Setting new current to   1.00 A\r\n' \
    "$title" "$bench" >"$work/bench-$bench/VARN.LOG"
  # The controller's settings beside the log: a maximum of 80 °C (Real6 87 00 00 00 00 20).
  { head -c 256 /dev/zero; printf '\x87\x00\x00\x00\x00\x20'; head -c 39 /dev/zero; } >"$work/bench-$bench/VARN.INF"
done

# The three controllers: a row a second each, until a bench is stopped.
(
  t=16
  while :; do
    for bench in 1 2 3; do
      [ -e "$work/bench-$bench/stopped" ] && continue
      printf '%d;;+2.50000E+01; 1.00;1.0000; 1.00000000000000E+0000; 5.00000000000000E-0001;+1.00000E-02;+5.00000E-01; 5.00000000000000E-0001\r\n' \
        "$t" >>"$work/bench-$bench/VARN.LOG"
    done
    t=$((t + 1))
    sleep 1
  done
) &
pids+=($!)

# The monitors, each on a port of its own.
ports=()
for bench in 1 2 3; do
  HOME="$work" VARN_DRIVE_C="$work/nowhere" "$monitor" --log "$work/bench-$bench/VARN.LOG" \
    --listen 127.0.0.1:0 >"$work/monitor-$bench.out" 2>"$work/monitor-$bench.err" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q 'serving http' "$work/monitor-$bench.out" 2>/dev/null && break
    sleep 0.1
  done
  port="$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/monitor-$bench.out")"
  [ -n "$port" ] || fail "monitor $bench did not start: $(cat "$work/monitor-$bench.err")"
  ports+=("$port")
done

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $deploy/prometheus/varn.rules.yml
scrape_configs:
  - job_name: varn
    scrape_timeout: 1s
    static_configs:
      - targets: ['127.0.0.1:${ports[0]}']
        labels: {bench: 'bench-1'}
      - targets: ['127.0.0.1:${ports[1]}']
        labels: {bench: 'bench-2'}
      - targets: ['127.0.0.1:${ports[2]}']
        labels: {bench: 'bench-3'}
YAML

# Prometheus on a free port of the loopback, with a data directory of its own.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return
    }
  done
  return 1
}
api=""
for attempt in 1 2 3; do
  port="$(free_port)"
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data-$attempt" \
    --web.listen-address="127.0.0.1:$port" --log.level=warn >"$work/prometheus.log" 2>&1 &
  prometheus_pid=$!
  for _ in $(seq 300); do
    if curl -sf "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1; then
      api="http://127.0.0.1:$port/api/v1"
      break
    fi
    kill -0 "$prometheus_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$api" ]; then
    pids+=("$prometheus_pid")
    break
  fi
  kill "$prometheus_pid" 2>/dev/null || true
done
[ -n "$api" ] || fail "Prometheus did not start: $(tail -5 "$work/prometheus.log")"

curl -sf "$api/rules" | grep -q '"name":"VarnSafetyStop"' ||
  fail "Prometheus has not loaded varn.rules.yml: $(tail -5 "$work/prometheus.log")"

query() { curl -sf --get "$api/query" --data-urlencode "query=$1"; }
# True once the query gives a sample.
holds() { query "$1" | grep -q '"result":\[{'; }

# All three scraped and measuring, and no alert anywhere.
for _ in $(seq 300); do
  holds 'count(varn_measurement_running{job="varn"} == 1) == 3' && break
  sleep 0.1
done
holds 'count(varn_measurement_running{job="varn"} == 1) == 3' ||
  fail "the three monitors were not all scraped measuring: $(curl -s "$api/targets")"
holds 'ALERTS' && fail "an alert before the stop: $(query ALERTS)"
holds 'count(varn_cable_temperature_max_celsius == 80) == 3' ||
  fail "the maximum temperature was not read from VARN.INF: $(query varn_cable_temperature_max_celsius)"

# Every metric the rules and the dashboard name is one the monitor exports.
exported="$(curl -sf "http://127.0.0.1:${ports[0]}/metrics" | sed -n 's/^# TYPE \([a-z_]*\) .*/\1/p')"
for name in $(grep -ho 'varn_[a-z_]*' "$deploy/prometheus/varn.rules.yml" "$deploy/grafana/varn-lab.json" | sort -u); do
  grep -qx "$name" <<<"$exported" || fail "$name is named in deploy/ but the monitor exports no such metric"
done
# Every query of the dashboard is one Prometheus takes, and gives what a
# bench that measures has.
grep -o '"expr": "\([^"\\]\|\\.\)*"' "$deploy/grafana/varn-lab.json" |
  sed 's/^"expr": "//; s/"$//; s/\\"/"/g; s/\$bench/.*/g' >"$work/dashboard-queries"
[ "$(wc -l <"$work/dashboard-queries")" -ge 10 ] || fail "the dashboard's queries were not found"
while IFS= read -r expr; do
  answer="$(query "$expr")" || fail "Prometheus refuses the dashboard's query: $expr"
  case "$expr" in
    varn_cable_temperature* | *'state="safety_stop"'* | *up\{* | varn_build_info*)
      grep -q '"result":\[{' <<<"$answer" || fail "the dashboard's query gives nothing: $expr" ;;
  esac
done <"$work/dashboard-queries"

# The safety stop on bench-2: its controller writes no more rows, then the line.
touch "$work/bench-2/stopped"
sleep 1.1
stop=$'Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.'
printf '400;08:07 - %s\r\n' "$stop" >>"$work/bench-2/VARN.LOG"
written=$(date +%s%N)
fired=""
while [ $(($(date +%s%N) - written)) -lt 60000000000 ]; do
  if holds 'ALERTS{alertname="VarnSafetyStop", alertstate="firing", bench="bench-2"}'; then
    fired=$(($(date +%s%N) - written))
    break
  fi
  sleep 0.2
done
[ -n "$fired" ] || fail "no VarnSafetyStop for bench-2 within 60 s: $(curl -s "$api/alerts")"
curl -sf "$api/alerts" | grep -q '"alertname":"VarnSafetyStop","bench":"bench-2"' ||
  fail "the alerts API does not list it: $(curl -s "$api/alerts")"

# A few evaluations later still: only bench-2 has an alert, and only that one.
sleep 3
alerts="$(query ALERTS)"
benches="$(grep -o '"bench":"[^"]*"' <<<"$alerts" | sort -u | tr '\n' ' ')"
[ "$benches" = '"bench":"bench-2" ' ] || fail "alerts for other benches: $alerts"
[ "$(grep -o '"alertname":"[^"]*"' <<<"$alerts" | sort -u)" = '"alertname":"VarnSafetyStop"' ] ||
  fail "other alerts: $alerts"
printf 'prometheus_test: VarnSafetyStop fired for bench-2 %d.%03d s after the log line; none for bench-1 and bench-3\n' \
  $((fired / 1000000000)) $((fired / 1000000 % 1000))
