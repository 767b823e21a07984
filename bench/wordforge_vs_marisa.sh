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
bench_name=wordforge_vs_marisa
# shellcheck source=bench/side_by_side.sh
source "$bench_dir/side_by_side.sh"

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

check_runs "$runs"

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

names=()
files=()
encodings=()

if ((generated)); then
    make_generated_lists
    for size in 10000 100000 1000000; do
        names+=("generated-$size")
        files+=("$work/generated-$size.txt")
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

run_wordforge() { measure "$wordforge" --encoding="$1" "$2" "$work/wordforge.res"; }
run_marisa() { measure "$marisa" -o "$work/marisa.dic" "$2"; }

declare -A result
print_header list words wordforge marisa
for i in "${!files[@]}"; do
    compare "$runs" run_wordforge run_marisa "${encodings[$i]}" "${files[$i]}"
    keep_result "${names[$i]}"
    print_row "${names[$i]}" "$(wc -l <"${files[$i]}")"
done

if ((generated)); then
    echo
    echo "growth with ten times the words (wordforge; marisa-build in brackets):"
    kinds=(generated)
    ((unsorted)) && kinds+=(unsorted)
    print_growth "${kinds[@]}"
fi
echo
echo "ratios are wordforge / marisa-build, the median of $runs runs taken pair by pair;"
echo "peak is the largest resident set of the process (GNU time %M)."
