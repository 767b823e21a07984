#!/usr/bin/env bash
# res_snapshot.sh - keeps what wordforge writes for a set of word lists, so
# that a change meant only to make it faster or smaller can be shown to
# leave every output byte as it was.
#
# Usage: bench/res_snapshot.sh save DIR [BUILD_DIR]
#        bench/res_snapshot.sh check DIR [BUILD_DIR]
#
# save runs BUILD_DIR/wordforge (default: build) on every case and keeps in
# DIR the RES file, what the program printed and its exit status. check runs
# the same cases again and compares them with DIR, byte for byte; it prints
# every case that differs and exits 1 when one does.
#
# The cases: every list below, each stored in host order, little-endian
# (-l) and big-endian (-b), in the stream form and raw (-r):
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
dict_file=/usr/share/dict/american-english-insane
if [[ ! -x $wordforge ]]; then
    echo "res_snapshot: no $wordforge" >&2
    exit 1
fi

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

store_flags=("host|" "le|-l" "be|-b" "raw|-r" "raw-le|-r -l" "raw-be|-r -b")

# Runs one case into out/NAME.res and out/NAME.log.
run_case() {
    local out=$1 name=$2 list=$3 options=$4 flags=$5 status=0
    # shellcheck disable=SC2086
    "$wordforge" $options $flags "$list" "$out/$name.res" >"$out/$name.log" 2>&1 || status=$?
    echo "exit $status" >>"$out/$name.log"
    [[ -e $out/$name.res ]] || : >"$out/$name.res.missing"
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
        if [[ $mode == check ]]; then
            for file in "$name-$suffix.res" "$name-$suffix.log" "$name-$suffix.res.missing"; do
                if [[ -e $dir/expected/$file || -e $out/$file ]]; then
                    if ! cmp -s "$dir/expected/$file" "$out/$file"; then
                        echo "differs: $file"
                        differ=1
                    fi
                fi
            done
        fi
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
