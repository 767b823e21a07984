# side_by_side.sh - what the scripts that measure one of the programs
# against a peer tool share (bench/wordforge_vs_marisa.sh,
# bench/unitforge_vs_foma.sh); sourced, not run. The sourcing script sets
# bench_name (for its messages) and work (a scratch directory) first.

usage() { sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; }

# Refuses a run count that is not a positive number, and a bash without
# EPOCHREALTIME.
check_runs() {
    if [[ ! $1 =~ ^[1-9][0-9]*$ ]]; then
        echo "$bench_name: -n wants a positive number of runs" >&2
        exit 2
    fi
    if ((BASH_VERSINFO[0] < 5)); then
        echo "$bench_name: needs bash 5 or later (for EPOCHREALTIME)" >&2
        exit 2
    fi
}

# Runs a command once; sets elapsed (seconds) and peak (KiB of resident
# memory at most). A failing command ends the script with its messages.
measure() {
    local log=$work/time.log start stop
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f "%M" -o "$log" "$@" >"$work/out.log" 2>&1; then
        echo "$bench_name: failed: $*" >&2
        cat "$work/out.log" >&2
        exit 1
    fi
    stop=$EPOCHREALTIME
    elapsed=$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.6f", b - a }')
    peak=$(tail -n 1 "$log")
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare RUNS FIRST SECOND ARGS...: runs the commands FIRST ARGS... and
# SECOND ARGS... (functions that call measure) once each unmeasured, then
# RUNS times each, taking turns; sets first_time, first_peak, second_time,
# second_peak (medians) and time_ratio, peak_ratio (medians of the ratios
# first / second, run by run).
compare() {
    local runs=$1 first=$2 second=$3 r a_t a_p b_t b_p
    shift 3
    "$first" "$@"
    "$second" "$@"
    local a_times=() a_peaks=() b_times=() b_peaks=() t_ratios=() p_ratios=()
    for ((r = 0; r < runs; ++r)); do
        if ((r % 2 == 0)); then
            "$first" "$@"; a_t=$elapsed; a_p=$peak
            "$second" "$@"; b_t=$elapsed; b_p=$peak
        else
            "$second" "$@"; b_t=$elapsed; b_p=$peak
            "$first" "$@"; a_t=$elapsed; a_p=$peak
        fi
        a_times+=("$a_t") a_peaks+=("$a_p") b_times+=("$b_t") b_peaks+=("$b_p")
        t_ratios+=("$(awk -v a="$a_t" -v b="$b_t" 'BEGIN { printf "%.4f", a / b }')")
        p_ratios+=("$(awk -v a="$a_p" -v b="$b_p" 'BEGIN { printf "%.4f", a / b }')")
    done
    first_time=$(printf "%s\n" "${a_times[@]}" | median)
    first_peak=$(printf "%s\n" "${a_peaks[@]}" | median)
    second_time=$(printf "%s\n" "${b_times[@]}" | median)
    second_peak=$(printf "%s\n" "${b_peaks[@]}" | median)
    time_ratio=$(printf "%s\n" "${t_ratios[@]}" | median)
    peak_ratio=$(printf "%s\n" "${p_ratios[@]}" | median)
}

# The table: header NAME COUNT FIRST SECOND, then one row per compare.
print_header() {
    printf "%-28s %9s | %10s %10s | %10s %10s | %7s %7s\n" \
        "$1" "$2" "$3" "peak" "$4" "peak" "time" "memory"
    printf "%-28s %9s | %10s %10s | %10s %10s | %7s %7s\n" \
        "" "" "median s" "MiB" "median s" "MiB" "ratio" "ratio"
}
print_row() {
    awk -v name="$1" -v count="$2" -v at="$first_time" -v ap="$first_peak" \
        -v bt="$second_time" -v bp="$second_peak" -v tr="$time_ratio" -v pr="$peak_ratio" \
        'BEGIN { printf "%-28s %9d | %10.4f %10.1f | %10.4f %10.1f | %7.3f %7.3f\n",
                 name, count, at, ap / 1024, bt, bp / 1024, tr, pr }'
}

# print_growth KIND...: how time and memory grow from 10^4 to 10^5 and from
# 10^5 to 10^6 words, for each KIND of generated list; the figures come
# from the associative array result (KIND-SIZE,time / peak / peertime /
# peerpeak). The caller prints the heading.
print_growth() {
    local kind pair small large
    for kind in "$@"; do
        for pair in "10000 100000" "100000 1000000"; do
            read -r small large <<<"$pair"
            awk -v k="$kind" -v s="$small" -v l="$large" \
                -v ts="${result[$kind-$small,time]}" -v tl="${result[$kind-$large,time]}" \
                -v ps="${result[$kind-$small,peak]}" -v pl="${result[$kind-$large,peak]}" \
                -v ms="${result[$kind-$small,peertime]}" -v ml="${result[$kind-$large,peertime]}" \
                -v qs="${result[$kind-$small,peerpeak]}" -v ql="${result[$kind-$large,peerpeak]}" \
                'BEGIN { printf "  %-9s %7d -> %7d words: time x %.2f (x %.2f), peak memory x %.2f (x %.2f)\n",
                         k, s, l, tl / ts, ml / ms, pl / ps, ql / qs }'
        done
    done
    echo "  (linear growth: at most x 11 for ten times the words)"
}

# Keeps the medians of the last compare for case NAME in result.
keep_result() {
    result[$1,time]=$first_time
    result[$1,peak]=$first_peak
    result[$1,peertime]=$second_time
    result[$1,peerpeak]=$second_peak
}

# Writes n distinct words to stdout (bench/generate_words.awk).
generate_words() {
    awk -v n="$1" -v seed="$2" -f "$bench_dir/generate_words.awk"
}

# The generated lists of 10^4, 10^5 and 10^6 words in work: unsorted-N.txt
# in the order they are made, generated-N.txt sorted bytewise.
make_generated_lists() {
    local size
    for size in 10000 100000 1000000; do
        [[ -s $work/unsorted-$size.txt ]] || generate_words "$size" 20240917 >"$work/unsorted-$size.txt"
        [[ -s $work/generated-$size.txt ]] || LC_ALL=C sort "$work/unsorted-$size.txt" >"$work/generated-$size.txt"
    done
}
