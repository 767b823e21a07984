# generate_words.awk - writes n distinct words, one a line, the same on
# every machine: the word lists of the benchmarks (bench/bench_words.h makes
# the same lists in C++).
#
#   awk -v n=COUNT -v seed=SEED -f bench/generate_words.awk
#
# A word is a stem of one to four syllables (onset, vowel, coda), then the
# stem with some of the endings, each with a chance of one in four, as in a
# dictionary (walk, walks, walked, ...). The random numbers are the minimal
# standard generator (x = 48271 x mod 2^31 - 1), exact in any awk's doubles.
function rnd(m) {
    state = (state * 48271) % 2147483647
    return int(state / 2147483647 * m)
}
BEGIN {
    state = seed
    no = split("b c d f g h j k l m n p r s t v w z bl br ch cl cr dr fl fr gl gr pl pr sc sh sk sl sm sn sp st str th tr wh qu", onset, " ")
    nv = split("a e i o u a e i o u ai au ea ee ie oa oo ou y", vowel, " ")
    nc = split("- - - - - n r s t l m nd nt st ck ng rt", coda, " ")
    ne = split("s ed ing er ers ly ness es 's", ending, " ")
    count = 0
    while (count < n) {
        syllables = 1 + rnd(3) + (rnd(4) == 0)
        stem = ""
        for (i = 0; i < syllables; ++i) {
            if (i == 0 || rnd(3) > 0) stem = stem onset[1 + rnd(no)]
            stem = stem vowel[1 + rnd(nv)]
            c = coda[1 + rnd(nc)]
            if (c != "-") stem = stem c
        }
        # The stem, then each ending with a chance of one in four.
        for (e = 0; e <= ne && count < n; ++e) {
            if (e == 0) word = stem
            else if (rnd(4) == 0) word = stem ending[e]
            else continue
            if (!(word in seen)) {
                seen[word] = 1
                print word
                ++count
            }
        }
    }
}
