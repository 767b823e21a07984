#!/usr/bin/env bash
# unitforge_vs_foma.sh - wall time and peak memory of unitforge on large
# string lists and definitions, side by side with foma (the finite-state
# toolkit, which builds the same minimal automaton from a word list with
# `read text`) on the same sources in the same run.
#
# Usage: bench/unitforge_vs_foma.sh [OPTION]... [LIST]...
#
#   -B DIR    the build directory that holds unitforge and wordforge
#             (default: build, as in the README; a Release build is what the
#             figures are about)
#   -n RUNS   measured runs of each program on each case (default: 5)
#   -e NAME   unitforge's --encoding for the lists (default: UTF-8)
#   -G        no generated lists
#   -U        the generated lists also in the order they are made (stems in
#             random order), besides sorted
#   -D        not /usr/share/dict/american-english-insane (nor its import)
#   -X        no definitions (bench/generate_definitions.awk)
#   -k DIR    keep the generated sources and the outputs in DIR
#   -h        this help
#
# The cases, each compiled by both programs:
#   - each LIST, a word list of one word a line, as a string list (unitforge
#     LIST.sl RES; foma -e "read text LIST" -e "save stack OUT");
#   - generated lists of 10^4, 10^5 and 10^6 distinct words (those of
#     bench/wordforge_vs_marisa.sh), sorted, and with -U also unsorted;
#   - /usr/share/dict/american-english-insane when it is there;
#   - definitions: 10^4 named expressions built on each other and their
#     alternation (bench/generate_definitions.awk), as a LUDEF file and as a
#     foma script of the same definitions (define ...; regex ...;);
#   - lexicon: american-english-insane compiled by wordforge beforehand and
#     imported into a unit (WORDS = @import resource ...; {WORDS}), which
#     unitforge minimises and stores, against foma loading its own network
#     of the same list, saved beforehand, minimising it and saving it again.
# Every program runs once unmeasured on each case, then RUNS times measured,
# the two programs taking turns. For each case it prints the median wall
# time and the median peak resident memory of each program and the medians
# of the ratios unitforge / foma, taken run by run (pair by pair). For the
# generated lists it also prints how time and memory grow from one size to
# the next (ten times the words).
#
# Needs bash 5, GNU time (/usr/bin/time, Debian package time) and foma
# (Debian package foma). The dictionary comes with the Debian package
# wamerican-insane.
set -euo pipefail

build_dir=build
runs=5
encoding=UTF-8
generated=1
unsorted=0
dict=1
definitions=1
keep_dir=
dict_file=/usr/share/dict/american-english-insane
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench_name=unitforge_vs_foma
# shellcheck source=bench/side_by_side.sh
source "$bench_dir/side_by_side.sh"

while getopts "B:n:e:GUDXk:h" option; do
    case $option in
        B) build_dir=$OPTARG ;;
        n) runs=$OPTARG ;;
        e) encoding=$OPTARG ;;
        G) generated=0 ;;
        U) unsorted=1 ;;
        D) dict=0 ;;
        X) definitions=0 ;;
        k) keep_dir=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

check_runs "$runs"

# ---- The programs ----------------------------------------------------------

missing=0
unitforge=$build_dir/unitforge
wordforge=$build_dir/wordforge
for program in "$unitforge" "$wordforge"; do
    if [[ ! -x $program ]]; then
        echo "unitforge_vs_foma: no $program; build it first:" >&2
        echo "  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
        missing=1
    fi
done
foma=$(command -v foma || true)
if [[ -z $foma ]]; then
    echo "unitforge_vs_foma: foma not found; install it with: apt-get install foma" >&2
    missing=1
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "unitforge_vs_foma: /usr/bin/time not found; install it with: apt-get install time" >&2
    missing=1
fi
((missing == 0)) || exit 1
unitforge=$(cd "$(dirname "$unitforge")" && pwd)/unitforge
wordforge=$(cd "$(dirname "$wordforge")" && pwd)/wordforge

if [[ -n $keep_dir ]]; then
    mkdir -p "$keep_dir"
    work=$(cd "$keep_dir" && pwd)
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/unitforge-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

# ---- The cases ---------------------------------------------------------------

# Each case: its name, its kind (list, ludef or lexicon), its source, and
# the unitforge encoding.
names=()
kinds=()
sources=()
encodings=()
add_case() { names+=("$1"); kinds+=("$2"); sources+=("$3"); encodings+=("$4"); }

if ((generated)); then
    make_generated_lists
    for size in 10000 100000 1000000; do
        add_case "generated-$size" list "$work/generated-$size.txt" "$encoding"
    done
    if ((unsorted)); then
        for size in 10000 100000 1000000; do
            add_case "unsorted-$size" list "$work/unsorted-$size.txt" "$encoding"
        done
    fi
fi
if ((dict)); then
    if [[ -r $dict_file ]]; then
        add_case "$(basename "$dict_file")" list "$dict_file" UTF-8
    else
        echo "unitforge_vs_foma: $dict_file not found, skipped; install it with: apt-get install wamerican-insane" >&2
    fi
fi
for list in "$@"; do
    if [[ ! -r $list ]]; then
        echo "unitforge_vs_foma: cannot read $list" >&2
        exit 1
    fi
    add_case "$(basename "$list")" list "$(cd "$(dirname "$list")" && pwd)/$(basename "$list")" "$encoding"
done
if ((definitions)); then
    words=$work/definition-words.txt
    [[ -s $words ]] || generate_words 10000 20240917 >"$words"
    [[ -s $work/definitions.ludef ]] || awk -v n=10000 -v seed=7 -v form=ludef \
        -f "$bench_dir/generate_definitions.awk" <"$words" >"$work/definitions.ludef"
    [[ -s $work/definitions.foma ]] || awk -v n=10000 -v seed=7 -v form=foma \
        -f "$bench_dir/generate_definitions.awk" <"$words" >"$work/definitions.foma"
    add_case definitions-10000 ludef "$work/definitions.ludef" "$encoding"
fi
if ((dict)) && [[ -r $dict_file ]]; then
    # The compiled lexicon for unitforge, foma's network for foma.
    mkdir -p "$work/lexicon"
    if [[ ! -s $work/lexicon/insane.res ]]; then
        "$wordforge" --encoding=UTF-8 "$dict_file" "$work/lexicon/insane.res" >/dev/null
    fi
    printf 'WORDS = @import resource insane\n{WORDS}\n' >"$work/lexicon/lexicon.ludef"
    if [[ ! -s $work/lexicon/insane.foma ]]; then
        (cd "$work/lexicon" && "$foma" -q -e "read text $dict_file" -e "save stack insane.foma" -s) >/dev/null
    fi
    add_case "lexicon-import" lexicon "$work/lexicon/lexicon.ludef" "$encoding"
fi
if ((${#names[@]} == 0)); then
    echo "unitforge_vs_foma: no case to compile" >&2
    exit 1
fi

# ---- Measuring -------------------------------------------------------------------

# unitforge takes its top file's kind from its extension: a list goes in
# through a link named .sl.
run_unitforge() {
    local kind=$1 source=$2 enc=$3
    case $kind in
        list)
            ln -sf "$source" "$work/source.sl"
            measure "$unitforge" --encoding="$enc" "$work/source.sl" "$work/unitforge.res" ;;
        ludef)
            measure "$unitforge" --encoding="$enc" "$source" "$work/unitforge.res" ;;
        lexicon)
            measure "$unitforge" -R "$(dirname "$source")" "$source" "$work/unitforge.res" ;;
    esac
}
run_foma() {
    local kind=$1 source=$2
    case $kind in
        list) measure "$foma" -q -e "read text $source" -e "save stack $work/foma.out" -s ;;
        ludef)  # the foma script beside the LUDEF file saves foma.out where it runs
            cd "$work"
            measure "$foma" -q -f "${source%.ludef}.foma"
            cd - >/dev/null ;;
        lexicon)
            measure "$foma" -q -e "load stack $(dirname "$source")/insane.foma" -e "minimize net" \
                -e "save stack $work/foma.out" -s ;;
    esac
}

declare -A result
print_header case lines unitforge foma
for i in "${!names[@]}"; do
    compare "$runs" run_unitforge run_foma "${kinds[$i]}" "${sources[$i]}" "${encodings[$i]}"
    keep_result "${names[$i]}"
    lines=$(wc -l <"${sources[$i]}")
    [[ ${kinds[$i]} == lexicon ]] && lines=$(wc -l <"$dict_file")
    print_row "${names[$i]}" "$lines"
done

if ((generated)); then
    echo
    echo "growth with ten times the words (unitforge; foma in brackets):"
    growth_kinds=(generated)
    ((unsorted)) && growth_kinds+=(unsorted)
    print_growth "${growth_kinds[@]}"
fi
echo
echo "ratios are unitforge / foma, the median of $runs runs taken pair by pair;"
echo "peak is the largest resident set of the process (GNU time %M)."
