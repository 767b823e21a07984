# generate_definitions.awk - writes a definition of named expressions built
# on each other, from a word list on standard input, the same on every
# machine: one named expression per word, then the main expression, the
# alternation of them all (in groups of a hundred).
#
#   awk -v n=COUNT -v seed=SEED -v form=ludef|foma -f bench/generate_definitions.awk <WORDS
#
# Expression i (1 to n, named Xi) is made of word i and one earlier
# expression j, chosen at random: an odd i is the word optionally followed
# by Xj, an even i is Xj followed by the word or by the word and an s. So
# each expression spells a chain of words through earlier ones (about ln i
# of them on average) and references one of them. form=ludef writes a LUDEF
# file for unitforge; form=foma writes the same definitions as a script for
# foma, which compiles them and saves the main expression's network in
# foma.out. Words are taken as literals: in LUDEF every regular-expression
# operator is escaped with a backslash, in foma every character but letters
# and digits with a percent sign. The random numbers are those of
# bench/generate_words.awk.
function rnd(m) {
    state = (state * 48271) % 2147483647
    return int(state / 2147483647 * m)
}
function literal(word,    out, i, c) {
    out = ""
    for (i = 1; i <= length(word); ++i) {
        c = substr(word, i, 1)
        if (form == "foma") {
            out = out (c ~ /[A-Za-z0-9]/ ? c : "%" c)
        } else {
            out = out (index("*+?|().[]{}\\%$", c) > 0 ? "\\" c : c)
        }
    }
    return out
}
BEGIN { state = seed; count = 0 }
count < n && NF > 0 {
    ++count
    w = literal($0)
    if (count == 1) {
        body = form == "foma" ? "{" w "}" : w
    } else {
        j = 1 + rnd(count - 1)
        if (form == "foma") {
            body = count % 2 ? "{" w "} (X" j ")" : "X" j " [{" w "} | {" w "s}]"
        } else {
            body = count % 2 ? w "({X" j "})?" : "{X" j "}(" w "|" w "s)"
        }
    }
    if (form == "foma") print "define X" count " " body ";"
    else print "X" count " = " body
}
END {
    # The main expression: groups of up to 100 expressions, each group named
    # Gk, and the alternation of the groups.
    groups = 0
    for (first = 1; first <= count; first += 100) {
        line = ""
        for (i = first; i < first + 100 && i <= count; ++i) {
            ref = form == "foma" ? "X" i : "{X" i "}"
            line = line (i > first ? (form == "foma" ? " | " : "|") : "") ref
        }
        ++groups
        if (form == "foma") print "define G" groups " " line ";"
        else print "G" groups " = " line
    }
    line = ""
    for (k = 1; k <= groups; ++k) {
        ref = form == "foma" ? "G" k : "{G" k "}"
        line = line (k > 1 ? (form == "foma" ? " | " : "|") : "") ref
    }
    if (form == "foma") {
        print "regex " line ";"
        print "save stack foma.out"
    } else {
        print line
    }
}
