#!/usr/bin/env bash
# wordforge_vs_marisa.sh - wall time and peak memory of wordforge on large
# word lists, side by side with marisa-build (the trie builder of the marisa
# library) on the same lists in the same run.
#
# Usage: bench/wordforge_vs_marisa.sh [OPTION]... [LIST]...
#
#   -B DIR    the build directory that holds wordforge (default: build, as in
#             the README; a Release build is what the figures are about)
#   -n RUNS   measured runs of each program on each list (default: 5)
#   -e NAME   wordforge's --encoding for the given lists (default: UTF-8)
#   -G        no generated lists
#   -U        the generated lists also in the order they are made (stems in
#             random order), besides sorted
#   -D        not /usr/share/dict/american-english-insane
#   -k DIR    keep the generated lists and the outputs in DIR
#   -h        this help
#
# Each LIST is a word list, one word a line. Besides them the script
# compiles generated lists of 10^4, 10^5 and 10^6 distinct words (made of
# syllables, so that they share prefixes as words of a language do; the same
# lists on every machine), sorted as dictionary files are, and
# /usr/share/dict/american-english-insane when it is there. With -U the
# generated lists also go in unsorted: a trie built in that order meets its
# nodes all over memory, and its time grows faster than the word count once
# it outgrows the processor's caches (wordforge sorts its lines in batches
# against this). Every program runs once unmeasured on each list, then RUNS times
# measured, the two programs taking turns. For each list it prints the
# median wall time and the median peak resident memory of each program and
# the medians of the ratios wordforge / marisa-build, taken run by run (pair
# by pair). For the generated lists it also prints how time and memory grow
# from one size to the next (ten times the words).
#
# Needs bash 5, GNU time (/usr/bin/time, Debian package time) and
# marisa-build (Debian package marisa). The dictionary comes with the Debian
# package wamerican-insane.
set -euo pipefail

build_dir=build
runs=5
encoding=UTF-8
generated=1
unsorted=0
dict=1
keep_dir=
dict_file=/usr/share/dict/american-english-insane
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() { sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; }

while getopts "B:n:e:GUDk:h" option; do
    case $option in
        B) build_dir=$OPTARG ;;
        n) runs=$OPTARG ;;
        e) encoding=$OPTARG ;;
        G) generated=0 ;;
        U) unsorted=1 ;;
        D) dict=0 ;;
        k) keep_dir=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

if [[ ! $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "wordforge_vs_marisa: -n wants a positive number of runs" >&2
    exit 2
fi
if ((BASH_VERSINFO[0] < 5)); then
    echo "wordforge_vs_marisa: needs bash 5 or later (for EPOCHREALTIME)" >&2
    exit 2
fi

# ---- The programs ----------------------------------------------------------

missing=0
wordforge=$build_dir/wordforge
if [[ ! -x $wordforge ]]; then
    echo "wordforge_vs_marisa: no $wordforge; build it first:" >&2
    echo "  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
    missing=1
fi
marisa=$(command -v marisa-build || true)
if [[ -z $marisa ]]; then
    echo "wordforge_vs_marisa: marisa-build not found; install it with: apt-get install marisa" >&2
    missing=1
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "wordforge_vs_marisa: /usr/bin/time not found; install it with: apt-get install time" >&2
    missing=1
fi
((missing == 0)) || exit 1

if [[ -n $keep_dir ]]; then
    mkdir -p "$keep_dir"
    work=$keep_dir
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/wordforge-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

# ---- The lists ---------------------------------------------------------------

# Writes n distinct words to stdout (bench/generate_words.awk).
generate_words() {
    awk -v n="$1" -v seed="$2" -f "$bench_dir/generate_words.awk"
}

names=()
files=()
encodings=()

if ((generated)); then
    for size in 10000 100000 1000000; do
        unsorted_list=$work/unsorted-$size.txt
        list=$work/generated-$size.txt
        if [[ ! -s $unsorted_list ]]; then
            generate_words "$size" 20240917 >"$unsorted_list"
        fi
        if [[ ! -s $list ]]; then
            LC_ALL=C sort "$unsorted_list" >"$list"
        fi
        names+=("generated-$size")
        files+=("$list")
        encodings+=(UTF-8)
    done
    if ((unsorted)); then
        for size in 10000 100000 1000000; do
            names+=("unsorted-$size")
            files+=("$work/unsorted-$size.txt")
            encodings+=(UTF-8)
        done
    fi
fi
if ((dict)); then
    if [[ -r $dict_file ]]; then
        names+=("$(basename "$dict_file")")
        files+=("$dict_file")
        encodings+=(UTF-8)
    else
        echo "wordforge_vs_marisa: $dict_file not found, skipped; install it with: apt-get install wamerican-insane" >&2
    fi
fi
for list in "$@"; do
    if [[ ! -r $list ]]; then
        echo "wordforge_vs_marisa: cannot read $list" >&2
        exit 1
    fi
    names+=("$(basename "$list")")
    files+=("$list")
    encodings+=("$encoding")
done
if ((${#files[@]} == 0)); then
    echo "wordforge_vs_marisa: no list to compile" >&2
    exit 1
fi

# ---- Measuring -------------------------------------------------------------------

# Runs a command once; sets elapsed (seconds) and peak (KiB of resident
# memory at most). A failing command ends the script with its messages.
measure() {
    local log=$work/time.log start stop
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f "%M" -o "$log" "$@" >"$work/out.log" 2>&1; then
        echo "wordforge_vs_marisa: failed: $*" >&2
        cat "$work/out.log" >&2
        exit 1
    fi
    stop=$EPOCHREALTIME
    elapsed=$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.6f", b - a }')
    peak=$(tail -n 1 "$log")
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_wordforge() { measure "$wordforge" --encoding="$1" "$2" "$work/wordforge.res"; }
run_marisa() { measure "$marisa" -o "$work/marisa.dic" "$2"; }

declare -A result
printf "%-28s %9s | %10s %10s | %10s %10s | %7s %7s\n" \
    "list" "words" "wordforge" "peak" "marisa" "peak" "time" "memory"
printf "%-28s %9s | %10s %10s | %10s %10s | %7s %7s\n" \
    "" "" "median s" "MiB" "median s" "MiB" "ratio" "ratio"
for i in "${!files[@]}"; do
    list=${files[$i]}
    enc=${encodings[$i]}
    words=$(wc -l <"$list")
    run_wordforge "$enc" "$list"
    run_marisa "$enc" "$list"
    wf_times=() wf_peaks=() mb_times=() mb_peaks=() time_ratios=() peak_ratios=()
    for ((r = 0; r < runs; ++r)); do
        if ((r % 2 == 0)); then
            run_wordforge "$enc" "$list"; wf_t=$elapsed; wf_p=$peak
            run_marisa "$enc" "$list"; mb_t=$elapsed; mb_p=$peak
        else
            run_marisa "$enc" "$list"; mb_t=$elapsed; mb_p=$peak
            run_wordforge "$enc" "$list"; wf_t=$elapsed; wf_p=$peak
        fi
        wf_times+=("$wf_t") wf_peaks+=("$wf_p") mb_times+=("$mb_t") mb_peaks+=("$mb_p")
        time_ratios+=("$(awk -v a="$wf_t" -v b="$mb_t" 'BEGIN { printf "%.4f", a / b }')")
        peak_ratios+=("$(awk -v a="$wf_p" -v b="$mb_p" 'BEGIN { printf "%.4f", a / b }')")
    done
    wf_time=$(printf "%s\n" "${wf_times[@]}" | median)
    wf_peak=$(printf "%s\n" "${wf_peaks[@]}" | median)
    mb_time=$(printf "%s\n" "${mb_times[@]}" | median)
    mb_peak=$(printf "%s\n" "${mb_peaks[@]}" | median)
    time_ratio=$(printf "%s\n" "${time_ratios[@]}" | median)
    peak_ratio=$(printf "%s\n" "${peak_ratios[@]}" | median)
    result[${names[$i]},time]=$wf_time
    result[${names[$i]},peak]=$wf_peak
    result[${names[$i]},mbtime]=$mb_time
    result[${names[$i]},mbpeak]=$mb_peak
    awk -v name="${names[$i]}" -v words="$words" -v wt="$wf_time" -v wp="$wf_peak" \
        -v mt="$mb_time" -v mp="$mb_peak" -v tr="$time_ratio" -v pr="$peak_ratio" \
        'BEGIN { printf "%-28s %9d | %10.4f %10.1f | %10.4f %10.1f | %7.3f %7.3f\n",
                 name, words, wt, wp / 1024, mt, mp / 1024, tr, pr }'
done

if ((generated)); then
    echo
    echo "growth with ten times the words (wordforge; marisa-build in brackets):"
    kinds=(generated)
    ((unsorted)) && kinds+=(unsorted)
    for kind in "${kinds[@]}"; do
        for pair in "10000 100000" "100000 1000000"; do
            read -r small large <<<"$pair"
            awk -v k="$kind" -v s="$small" -v l="$large" \
                -v ts="${result[$kind-$small,time]}" -v tl="${result[$kind-$large,time]}" \
                -v ps="${result[$kind-$small,peak]}" -v pl="${result[$kind-$large,peak]}" \
                -v ms="${result[$kind-$small,mbtime]}" -v ml="${result[$kind-$large,mbtime]}" \
                -v qs="${result[$kind-$small,mbpeak]}" -v ql="${result[$kind-$large,mbpeak]}" \
                'BEGIN { printf "  %-9s %7d -> %7d words: time x %.2f (x %.2f), peak memory x %.2f (x %.2f)\n",
                         k, s, l, tl / ts, ml / ms, pl / ps, ql / qs }'
        done
    done
    echo "  (linear growth: at most x 11 for ten times the words)"
fi
echo
echo "ratios are wordforge / marisa-build, the median of $runs runs taken pair by pair;"
echo "peak is the largest resident set of the process (GNU time %M)."
