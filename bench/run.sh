#!/usr/bin/env bash
# Builds the Release bundles with the benchmarks, measures every figure beside its floor in the
# same run, and writes docs/performance.md (the table, then bench/notes.md).
#   bench/run.sh [BUILD_FOLDER]     default build-bench; JOBS=N sets the build's parallel jobs
# A new figure takes three steps: measure it in a block of its own below (with `alternate` for
# whole commands, or a Google Benchmark program in bench/), read its numbers where the others are
# read, and add its row to the table and a line to "How to reproduce".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build="${1:-build-bench}"
EXTRA_PACKAGES="hyperfine libbenchmark-dev time jq" scripts/setup.sh "$build" \
    -DCMAKE_BUILD_TYPE=Release -DKALDERIS_TESTS=OFF -DKALDERIS_BENCH=ON
build=$(cd "$build" && pwd)

model=$(sed -n 's/^KALDERIS_MODELS:STRING=\([^;]*\).*/\1/p' "$build/CMakeCache.txt")
installer="$build/bundles/KALDERIS $model Installer.app/Contents/MacOS/kalderis"
floor_print="$build/bench/floor-print"
floor_preview="$build/bench/floor-qt-preview"
results=$(mktemp -d)
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
trap 'rm -rf "$results"' EXIT

# No display, no chosen platform and a configuration folder of the run's own, for the program and
# its floor alike.
export XDG_CONFIG_HOME="$results/config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME

# hyperfine measures one command after the other; on a shared machine the load drifts in
# between, so the runs go in rounds that alternate the floor and the figure.
rounds=10
alternate() {
    local name=$1 warmup=$2 runs=$3
    shift 3
    for round in $(seq "$rounds"); do
        hyperfine -N --style none --warmup "$warmup" --runs "$((runs / rounds))" \
            --export-json "$results/$name-$round.json" "$@" >/dev/null
    done
}

echo "P1: --self-check against a program that prints one line"
alternate p1 20 "${P1_RUNS:-1000}" "'$floor_print'" "'$installer' --self-check"

echo "P2: --render-preview of step 2 against an empty widget's preview"
alternate p2 2 "${P2_RUNS:-60}" "'$floor_preview' $results/floor.png" \
    "'$installer' --preview-step 2 --render-preview $results/step-2.png"

echo "P3: peak resident memory of the same two commands"
: >"$results/p3-floor"
: >"$results/p3-figure"
for _ in $(seq "${P3_RUNS:-15}"); do
    /usr/bin/time -f %M -a -o "$results/p3-floor" "$floor_preview" "$results/floor.png" \
        >/dev/null 2>&1
    /usr/bin/time -f %M -a -o "$results/p3-figure" "$installer" --preview-step 2 \
        --render-preview "$results/step-2.png" >/dev/null 2>&1
done
median_of() { sort -n "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
p3_floor=$(median_of "$results/p3-floor")
p3_figure=$(median_of "$results/p3-figure")

echo "P4: render() of the busiest screens"
"$build/bench/bench-render" --benchmark_out="$results/p4.json" --benchmark_out_format=json

echo "P5: one completion-watch tick against the bare system calls"
"$build/bench/bench-watch" --benchmark_out="$results/p5.json" --benchmark_out_format=json \
    --benchmark_enable_random_interleaving=true

# Median wall time over all rounds of the command at index $2 of export $1, in milliseconds, and
# the number of its runs.
hyper_ms() {
    jq -s "[.[].results[$2].times[]] | sort | .[length / 2 | floor] * 1000" "$results/$1"-*.json
}
hyper_runs() { jq -s "[.[].results[$2].times[]] | length" "$results/$1"-*.json; }
# A field of the named benchmark (its full name) in a Google Benchmark export.
bench_field() { jq -r --arg name "$2" ".benchmarks[] | select(.name == \$name) | .$3" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f×", a / b}'; }
fixed() { awk -v a="$1" -v d="$2" 'BEGIN {printf "%.*f", d, a}'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t) ? "met" : "**missed**"}'; }

p1_floor=$(hyper_ms p1 0)
p1_figure=$(hyper_ms p1 1)
p2_floor=$(hyper_ms p2 0)
p2_figure=$(hyper_ms p2 1)
p1_ratio=$(awk -v a="$p1_figure" -v b="$p1_floor" 'BEGIN {print a / b}')
p2_ratio=$(awk -v a="$p2_figure" -v b="$p2_floor" 'BEGIN {print a / b}')
p3_ratio=$(awk -v a="$p3_figure" -v b="$p3_floor" 'BEGIN {print a / b}')

p4_line() {
    local screen=$1 label=$2 target=$3 median wall growth after per_screen left
    median=$(bench_field "$results/p4.json" "renderOnly/$screen/repeats:9_median" cpu_time)
    wall=$(bench_field "$results/p4.json" "renderOnly/$screen/repeats:9_median" real_time)
    growth=$(bench_field "$results/p4.json" "renderSoak/$screen/iterations:1" rss_growth_kib)
    after=$(bench_field "$results/p4.json" "renderSoak/$screen/iterations:1" elements_after)
    per_screen=$(bench_field "$results/p4.json" "renderSoak/$screen/iterations:1" \
        elements_per_screen)
    left=$(bench_field "$results/p4.json" "renderSoak/$screen/iterations:1" widgets_left_over)
    local soak_ok
    soak_ok=$(awk -v g="$growth" -v a="$after" -v p="$per_screen" -v l="$left" \
        'BEGIN {print (g < 1024 && a == p && l == 0) ? "met" : "**missed**"}')
    echo "| P4 | \`render()\` of $label, median CPU time (wall time) | — |" \
        "$(fixed "$median" 0) µs ($(fixed "$wall" 0) µs) | — | ≤ $target µs |" \
        "$(verdict "$median" "$target") |"
    echo "| P4 | after 10,000 renders of $label: elements on the surface, widgets left over," \
        "RSS growth | $per_screen elements per screen | $(fixed "$after" 0) elements," \
        "$(fixed "$left" 0) left over, $(fixed "$growth" 0) KiB | — | only the last screen, 0," \
        "< 1024 KiB | $soak_ok |"
}
click_ms() {
    fixed "$(bench_field "$results/p4.json" "renderPaintDelete/$1/repeats:9_median" real_time)" 0
}

p5_floor=$(bench_field "$results/p5.json" "floorCheck/repeats:9_median" real_time)
p5_figure=$(bench_field "$results/p5.json" "tick/repeats:9_median" real_time)
p5_ratio=$(awk -v a="$p5_figure" -v b="$p5_floor" 'BEGIN {print a / b}')
p5_growth=$(bench_field "$results/p5.json" "tickSoak/iterations:1" rss_growth_kib)
p5_present=$(bench_field "$results/p5.json" "tickSoak/iterations:1" all_present)
p5_soak=$(awk -v g="$p5_growth" -v p="$p5_present" \
    'BEGIN {print (g < 1024 && p == 1) ? "met" : "**missed**"}')

echo "P6: installing a 200 MB package against tar -xzf and sync -f"
p6_line=$(PAIRS="${P6_PAIRS:-5}" bench/install.sh "$build")

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown)
{
    echo "# Performance"
    echo
    echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'):" \
        "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
        "load average $load_at_start when the measuring began and" \
        "$(cut -d' ' -f1-3 /proc/loadavg) when it ended, Linux $(uname -r), Qt $qt_version," \
        "Release build. Every ratio divides the figure by a floor measured in the same run on the" \
        "same machine; times are medians."
    echo
    echo "| # | figure | floor | figure measured | ratio | target | |"
    echo "|---|---|---|---|---|---|---|"
    echo "| P1 | \`--self-check\` of the installer bundle, wall time," \
        "$(hyper_runs p1 1) runs in $rounds rounds alternating with the floor |" \
        "$(fixed "$p1_floor" 2) ms, a C++ program printing one line |" \
        "$(fixed "$p1_figure" 2) ms | $(ratio "$p1_figure" "$p1_floor") | ≤ 2.5× |" \
        "$(verdict "$p1_ratio" 2.5) |"
    echo "| P2 | \`--preview-step 2 --render-preview\`, no display, wall time," \
        "$(hyper_runs p2 1) runs in $rounds rounds |" \
        "$(fixed "$p2_floor" 1) ms, an empty 780 × 510 widget's preview |" \
        "$(fixed "$p2_figure" 1) ms | $(ratio "$p2_figure" "$p2_floor") | ≤ 1.2× |" \
        "$(verdict "$p2_ratio" 1.2) |"
    echo "| P3 | peak RSS of P2, median of ${P3_RUNS:-15} alternating runs |" \
        "$p3_floor KiB, the same empty widget |" \
        "$p3_figure KiB | $(ratio "$p3_figure" "$p3_floor") | ≤ 1.2× |" \
        "$(verdict "$p3_ratio" 1.2) |"
    p4_line installer_step_3 "installer step 3" 1000
    p4_line device_tab_1 "device tab 1" 500
    echo "| P5 | one completion-watch tick on a present copy |" \
        "$(fixed "$p5_floor" 1) µs, stat + read + libplist parse + access() |" \
        "$(fixed "$p5_figure" 1) µs | $(ratio "$p5_figure" "$p5_floor") | ≤ 3× |" \
        "$(verdict "$p5_ratio" 3) |"
    echo "| P5 | 100,000 ticks: RSS growth | — | $(fixed "$p5_growth" 0) KiB | — | < 1024 KiB" \
        "| $p5_soak |"
    echo "$p6_line"
    echo
    echo "For context, not a target: one whole click (\`render()\`, the repaint that the event" \
        "loop delivers, the deletion of the old elements) takes $(click_ms installer_step_3) µs" \
        "on installer step 3 and $(click_ms device_tab_1) µs on device tab 1."
    echo
    echo "## How to reproduce"
    echo
    echo "    bench/run.sh            # or: JOBS=1 bench/run.sh build-bench"
    echo
    echo "It installs what is missing with apt (the build's packages, \`hyperfine\`," \
        "\`libbenchmark-dev\`, \`time\`, \`jq\`), configures \`build-bench\` with" \
        "\`-DCMAKE_BUILD_TYPE=Release -DKALDERIS_TESTS=OFF -DKALDERIS_BENCH=ON\`, builds, runs" \
        "everything without a display and rewrites this file. What each figure runs:"
    echo
    echo "- P1, P2: \`hyperfine -N\` with warm-up runs, in $rounds rounds that alternate the floor" \
        "and the figure, over \`bench/floor_print.cpp\` and the installer's" \
        "\`kalderis --self-check\`, then \`bench/floor_qt_preview.cpp\` and" \
        "\`kalderis --preview-step 2 --render-preview FILE\`; the median of all runs."
    echo "- P3: \`/usr/bin/time -f %M\` (maximum resident set size) over the P2 commands, run" \
        "alternately; the median of the runs."
    echo "- P4: \`build-bench/bench/bench-render\` (Google Benchmark): \`renderOnly\` times" \
        "\`render()\` alone, the event loop's work between two renders (posted events, repaint," \
        "deferred deletes) left out of the timing; \`renderSoak\` renders 10,000 times with that" \
        "work between renders and compares the process's resident set before and after. The" \
        "target is judged on CPU time: \`render()\` runs on one thread without waiting, and on a" \
        "shared machine its wall time also counts the time other processes hold the core."
    echo "- P5: \`build-bench/bench/bench-watch\`: \`floorCheck\` is the bare check in plain C++," \
        "\`tick\` is \`currentInstallPresent\`, their repetitions interleaved at random;" \
        "\`tickSoak\` runs 100,000 ticks."
    echo
    cat "$root/bench/notes.md"
} >"$root/docs/performance.md"
echo "Wrote docs/performance.md"
