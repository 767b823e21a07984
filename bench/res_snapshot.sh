#!/usr/bin/env bash
# res_snapshot.sh - keeps what wordforge and unitforge write for a set of
# sources, so that a change meant only to make them faster or smaller can be
# shown to leave every output byte as it was.
#
# Usage: bench/res_snapshot.sh save DIR [BUILD_DIR]
#        bench/res_snapshot.sh check DIR [BUILD_DIR]
#
# save runs BUILD_DIR/wordforge and BUILD_DIR/unitforge (default: build) on
# every case and keeps in DIR the RES file, what the program printed and its
# exit status. check runs the same cases again and compares them with DIR,
# byte for byte; it prints every case that differs and exits 1 when one
# does. Without BUILD_DIR/unitforge only the wordforge cases run.
#
# The wordforge cases: every list below, each stored in host order,
# little-endian (-l) and big-endian (-b), in the stream form and raw (-r):
#   generated-N     the generated lists of the benchmarks (10^4, 10^5, 10^6
#                   words; bench/generate_words.awk)
#   insane-utf8     /usr/share/dict/american-english-insane (when present)
#                   with --encoding=UTF-8; insane-8bits without it (its
#                   UTF-8 bytes hold windows-1252 bytes without a code point,
#                   so that wordforge stops on them)
#   edges           blanks, CR LF and lone CR line ends, a byte-order mark,
#                   empty lines, duplicates, prefixes, windows-1252 letters
#   latin1-ucs4     ISO-8859-1 letters with --charset=ISO-10646-UCS-4
#   ideographs      20000 words of CJK ideographs (more than 255 codes)
#   thai            Thai syllables (combining sequences)
#   wide            one prefix with 200 different ideographs after it
#   bad-byte        a windows-1252 byte without a code point (fails)
# The unitforge cases (unit-...), stored in the same six ways, but the
# largest (marked *) only in host order and raw big-endian:
#   unit-generated-N   the generated lists as string lists, in the order they
#                      are made (10^4, 10^5, 10^6*), and 10^5 sorted
#   unit-insane*       american-english-insane as a string list, UTF-8
#   unit-insane-8bits* the same in windows-1252 (16-bit definitions)
#   unit-lexicon*      the insane list compiled by wordforge, imported
#   unit-definitions   10^4 named expressions built on each other
#                      (bench/generate_definitions.awk)
#   unit-weighted      a string list of 10^4 words imported with a frequency
#                      (each line nests the expression one level deeper)
#   unit-features      every statement, directive and expression form:
#                      names, numbers, frequencies, sets, ranges, negation,
#                      the any character, slots, groups, quantifiers, imports
#                      of definitions, string and expression lists and a
#                      compiled lexicon, UTF-8 and UCS-4 parts, Thai joining
#   unit-ucs4          a string list of ISO-8859-1 letters, ISO-10646-UCS-4
#   unit-bad-*         definitions that fail (a group left open, a missing
#                      reference, an empty first line of a string list)
set -euo pipefail

if (($# < 2)) || [[ $1 != save && $1 != check ]]; then
    sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
    exit 2
fi
mode=$1
dir=$2
build_dir=${3:-build}
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wordforge=$build_dir/wordforge
unitforge=$build_dir/unitforge
dict_file=/usr/share/dict/american-english-insane
if [[ ! -x $wordforge ]]; then
    echo "res_snapshot: no $wordforge" >&2
    exit 1
fi
wordforge=$(cd "$(dirname "$wordforge")" && pwd)/wordforge
units=0
if [[ -x $unitforge ]]; then
    units=1
    unitforge=$(cd "$(dirname "$unitforge")" && pwd)/unitforge
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
lists=$dir/lists
mkdir -p "$lists"

# ---- The lists (made once, kept in DIR/lists) ----------------------------------

make_lists() {
    local size
    for size in 10000 100000 1000000; do
        [[ -s $lists/generated-$size.txt ]] ||
            awk -v n="$size" -v seed=20240917 -f "$bench_dir/generate_words.awk" \
                >"$lists/generated-$size.txt"
    done
    if [[ ! -s $lists/edges.txt ]]; then
        printf '\xef\xbb\xbf  first\r\n\tsecond \r\n\r\nthird\rfourth\n\nfirst\nfir\nfirsts\n' \
            >"$lists/edges.txt"
        printf 'caf\xe9\n\x80uro\nna\xefve\nStra\xdfe\n \xc0 la carte \n\xffin\n' \
            >>"$lists/edges.txt"
    fi
    # ISO-8859-1 text: each byte is its code point (0x80-0x9F have no code).
    [[ -s $lists/latin1.txt ]] ||
        printf 'caf\xe9\nna\xefve\r\nStra\xdfe\n\xff\xe0\n\xc0 la carte\nz\n' >"$lists/latin1.txt"
    [[ -s $lists/ideographs.txt ]] || awk 'BEGIN {
        state = 12345
        for (w = 0; w < 20000; ++w) {
            state = (state * 48271) % 2147483647; len = 1 + int(state / 2147483647 * 4)
            word = ""
            for (i = 0; i < len; ++i) {
                state = (state * 48271) % 2147483647
                cp = 19968 + int(state / 2147483647 * 3000)
                word = word sprintf("%c%c%c", 224 + int(cp / 4096), 128 + int(cp / 64) % 64, 128 + cp % 64)
            }
            print word
        }
    }' >"$lists/ideographs.txt"
    if [[ ! -s $lists/thai.txt ]]; then
        # ka, ka + sara i, ka + sara i + mai ek, kho + sara aa, and a few words.
        printf '\xe0\xb8\x81\n\xe0\xb8\x81\xe0\xb8\xb4\n\xe0\xb8\x81\xe0\xb8\xb4\xe0\xb9\x88\n' \
            >"$lists/thai.txt"
        printf '\xe0\xb8\x82\xe0\xb8\xb2\n\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2\n' >>"$lists/thai.txt"
        printf '\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5\n' \
            >>"$lists/thai.txt"
    fi
    [[ -s $lists/wide.txt ]] || awk 'BEGIN {
        for (c = 0; c < 200; ++c) {
            cp = 19968 + 7 * c
            printf "x%c%c%c\n", 224 + int(cp / 4096), 128 + int(cp / 64) % 64, 128 + cp % 64
        }
        print "x"
    }' >"$lists/wide.txt"
    [[ -s $lists/bad-byte.txt ]] || printf 'good\nb\x81d\nlater\n' >"$lists/bad-byte.txt"
    ((units)) && make_unit_sources
    return 0
}

# The sources of the unitforge cases, in DIR/lists/units.
make_unit_sources() {
    local u=$lists/units size
    mkdir -p "$u"
    for size in 10000 100000 1000000; do
        [[ -e $u/generated-$size.sl ]] || ln -s ../generated-$size.txt "$u/generated-$size.sl"
    done
    [[ -s $u/sorted-100000.sl ]] || LC_ALL=C sort "$lists/generated-100000.txt" >"$u/sorted-100000.sl"
    if [[ -r $dict_file ]]; then
        [[ -e $u/insane.sl ]] || ln -s "$dict_file" "$u/insane.sl"
        [[ -s $u/insane.res ]] || "$wordforge" --encoding=UTF-8 "$dict_file" "$u/insane.res" >/dev/null
        [[ -s $u/lexicon.ludef ]] || printf 'WORDS = @import resource insane\n{WORDS}\n' >"$u/lexicon.ludef"
    fi
    [[ -s $u/definitions.ludef ]] || awk -v n=10000 -v seed=7 -v form=ludef \
        -f "$bench_dir/generate_definitions.awk" <"$lists/generated-10000.txt" >"$u/definitions.ludef"
    [[ -s $u/weighted.ludef ]] ||
        printf 'W / 30 = @import string-list generated-10000\n{W}|x\n' >"$u/weighted.ludef"
    [[ -e $u/generated-10000.sl ]] || ln -s ../generated-10000.txt "$u/generated-10000.sl"
    if [[ ! -s $u/features.ludef ]]; then
        printf 'alpha\nbeta\ngamma\nbet\n' >"$u/small.txt"
        "$wordforge" "$u/small.txt" "$u/small.res" >/dev/null
        printf 'a.b\nc*d\nplain\n(x|y)\n' >"$u/names.sl"
        printf '[a-c]+z\n(foo|bar)baz?\n.q\n' >"$u/patterns.rl"
        {
            printf '# every statement form\n'
            printf '@set frequency-scale 2.5\n'
            printf '@enable casing-rules\n'
            printf '@set reserved-recognition-paths 0.5\n'
            printf '@enable start-of-line\n'
            printf 'LEX = @import resource small\n'
            printf 'NAMES / 30 = @import string-list names\n'
            printf 'PATTERNS = @import regex-list patterns\n'
            printf 'PART / high-frequency = @import ludef part\n'
            printf 'DIGIT = [0-9]\n'
            printf 'OTHER = [^0-9a-z]\n'
            printf 'YEAR / 25 = [12]{DIGIT}{DIGIT}{DIGIT}\n'
            printf 'DAY = [1-9]|[12][0-9]|3[01]\n'
            printf 'ANY3 / 75 = ...\n'
            printf 'SLOT = {#0}%%|${#8}\n'
            printf 'REP / low-frequency = (ab|c)+x?(de)*|[xy]*z+\n'
            printf 'WORD / 60 = {LEX}\n'
            printf '7 = seven|sept\n'
            printf 'X = a\nX = {X}b|{X}c\nY = {X}{X}\n'
            printf '{DAY}-{YEAR}|{NAMES}|{PATTERNS}|{WORD}+|{7}|{ANY3}|{SLOT}|{REP}|{OTHER}+|{PART}|{Y}\n'
            printf '{0}|zz(y|w)*|\\*\\|[a\\-z]|[c-a]q|a b\n'
        } >"$u/features.ludef"
        {
            printf '@set charset "UTF-8"\n'
            printf 'caf\xc3\xa9|na\xc3\xafve\n'
            printf '{PART}|\xe0\xb8\x81\xe0\xb8\xb4\xe0\xb9\x88|\xe0\xb8\x82\xe0\xb8\xb2\n'
            printf 'LOCAL / 10 = [\xc3\xa0-\xc3\xa5]+\n'
            printf '{PART}|{LOCAL}\n'
        } >"$u/part.ludef"
    fi
    [[ -s $u/latin1.sl ]] || printf 'caf\xe9\nna\xefve\n\xc0 la carte\n' >"$u/latin1.sl"
    [[ -s $u/bad-group.ludef ]] || printf 'A = a\nB = (a{A}\n' >"$u/bad-group.ludef"
    [[ -s $u/bad-reference.ludef ]] || printf 'A = a\n{A}|{B}\n' >"$u/bad-reference.ludef"
    [[ -s $u/bad-empty.sl ]] || printf '\nword\n' >"$u/bad-empty.sl"
}

# ---- The cases -------------------------------------------------------------------

# Each case: name, list file, wordforge options before the store flags.
cases=()
add_case() { cases+=("$1|$2|$3"); }

make_lists
for size in 10000 100000 1000000; do
    add_case "generated-$size" "$lists/generated-$size.txt" ""
done
if [[ -r $dict_file ]]; then
    add_case insane-utf8 "$dict_file" "--encoding=UTF-8"
    add_case insane-8bits "$dict_file" ""
else
    echo "res_snapshot: $dict_file not found, skipped (apt-get install wamerican-insane)" >&2
fi
add_case edges "$lists/edges.txt" ""
add_case latin1-ucs4 "$lists/latin1.txt" "--charset=ISO-10646-UCS-4"
add_case ideographs "$lists/ideographs.txt" "--encoding=UTF-8"
add_case thai "$lists/thai.txt" "--encoding=UTF-8"
add_case wide "$lists/wide.txt" "--encoding=UTF-8"
add_case bad-byte "$lists/bad-byte.txt" ""

# Each unitforge case: name, source (in DIR/lists/units), options, and
# "large" for the ones stored in two ways only.
unit_cases=()
add_unit_case() { unit_cases+=("$1|$2|$3|$4"); }
if ((units)); then
    add_unit_case unit-generated-10000 generated-10000.sl "" ""
    add_unit_case unit-generated-100000 generated-100000.sl "" ""
    add_unit_case unit-generated-1000000 generated-1000000.sl "" large
    add_unit_case unit-sorted-100000 sorted-100000.sl "" ""
    if [[ -r $dict_file ]]; then
        add_unit_case unit-insane insane.sl "--encoding=UTF-8" large
        add_unit_case unit-insane-8bits insane.sl "" large
        add_unit_case unit-lexicon lexicon.ludef "" large
    fi
    add_unit_case unit-definitions definitions.ludef "" ""
    add_unit_case unit-weighted weighted.ludef "" ""
    add_unit_case unit-features features.ludef "" ""
    add_unit_case unit-ucs4 latin1.sl "--charset=ISO-10646-UCS-4" ""
    add_unit_case unit-bad-group bad-group.ludef "" ""
    add_unit_case unit-bad-reference bad-reference.ludef "" ""
    add_unit_case unit-bad-empty bad-empty.sl "" ""
fi

store_flags=("host|" "le|-l" "be|-b" "raw|-r" "raw-le|-r -l" "raw-be|-r -b")
large_store_flags=("host|" "raw-be|-r -b")

# Runs one case into out/NAME.res and out/NAME.log.
run_case() {
    local out=$1 name=$2 list=$3 options=$4 flags=$5 status=0
    # shellcheck disable=SC2086
    "$wordforge" $options $flags "$list" "$out/$name.res" >"$out/$name.log" 2>&1 || status=$?
    echo "exit $status" >>"$out/$name.log"
    [[ -e $out/$name.res ]] || : >"$out/$name.res.missing"
}

# Runs one unitforge case, from the sources' directory, into out/NAME.res
# and out/NAME.log.
run_unit_case() {
    local out=$1 name=$2 source=$3 options=$4 flags=$5 status=0
    # shellcheck disable=SC2086
    (cd "$lists/units" && "$unitforge" $options $flags "$source" "$out/$name.res") \
        >"$out/$name.log" 2>&1 || status=$?
    echo "exit $status" >>"$out/$name.log"
    [[ -e $out/$name.res ]] || : >"$out/$name.res.missing"
}

# Compares the files of one case with DIR/expected.
compare_case() {
    local out=$1 name=$2 file
    for file in "$name.res" "$name.log" "$name.res.missing"; do
        if [[ -e $dir/expected/$file || -e $out/$file ]]; then
            if ! cmp -s "$dir/expected/$file" "$out/$file"; then
                echo "differs: $file"
                differ=1
            fi
        fi
    done
}

if [[ $mode == save ]]; then
    out=$dir/expected
    rm -rf "$out"
    mkdir -p "$out"
else
    out=$(mktemp -d "${TMPDIR:-/tmp}/res-snapshot.XXXXXX")
    trap 'rm -rf "$out"' EXIT
fi

differ=0
count=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name list options <<<"$entry"
    for store in "${store_flags[@]}"; do
        IFS='|' read -r suffix flags <<<"$store"
        run_case "$out" "$name-$suffix" "$list" "$options" "$flags"
        count=$((count + 1))
        if [[ $mode == check ]]; then compare_case "$out" "$name-$suffix"; fi
    done
done
for entry in "${unit_cases[@]}"; do
    IFS='|' read -r name source options size <<<"$entry"
    if [[ $size == large ]]; then flags_of_case=("${large_store_flags[@]}")
    else flags_of_case=("${store_flags[@]}"); fi
    for store in "${flags_of_case[@]}"; do
        IFS='|' read -r suffix flags <<<"$store"
        run_unit_case "$out" "$name-$suffix" "$source" "$options" "$flags"
        count=$((count + 1))
        if [[ $mode == check ]]; then compare_case "$out" "$name-$suffix"; fi
    done
done

if [[ $mode == save ]]; then
    (cd "$out" && sha256sum -- *.res >SHA256SUMS)
    echo "res_snapshot: saved $count cases in $out"
elif ((differ)); then
    echo "res_snapshot: outputs differ from $dir/expected"
    exit 1
else
    echo "res_snapshot: all $count cases byte-identical to $dir/expected"
fi
