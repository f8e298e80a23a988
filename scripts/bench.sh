#!/usr/bin/env bash
# Prints the benchmark figures (a release host build, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# hyperfine for the tool; nginx, wrk and ab (apache2-utils) for the server;
# jq and GNU time against the report.
bench_packages=()
for command_package in hyperfine:hyperfine nginx:nginx wrk:wrk ab:apache2-utils jq:jq \
  /usr/bin/time:time; do
  command -v "${command_package%%:*}" >/dev/null || bench_packages+=("${command_package#*:}")
done
if ((${#bench_packages[@]} > 0)); then
  sudo_cmd=(); [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    "${bench_packages[@]}" >/dev/null
fi
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(nproc)"
(cd edge/cloudflare && npm ci --no-audit --no-fund --loglevel=error)
for program in build/bench/bin/*_benchmark; do
  [[ $program == */plan_benchmark ]] || "$program" "$@"
done
bench/stamp_tool_bench.sh build/bench/bin/affiliate-stamp
bench/serve_bench.sh build/bench/bin/affiliate-serve build/bench/bin/affiliate-stamp \
  build/bench/bin/bench_write_test_pe
bench/report_bench.sh build/bench/bin/affiliate-report
bench/edge_bench.sh build/bench/bin/affiliate-serve build/bench/bin/affiliate-stamp \
  build/bench/bin/bench_write_test_pe build/bench/bin/plan_benchmark build/wasm/bin/affiliate-edge.wasm
