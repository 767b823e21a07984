// Tests of the builds: the graphs of the worked examples, state for state
// and arc for arc; a plain, slow, recursive transcription of the build rules
// (kept here, in the test) that every build is compared with exactly, on a
// table of expressions and on random ones; languages compared with a
// reference matcher; weights; shared references; splices of graph values;
// repetition over large alphabets; depth; and memory failures.
#include "tools/unitforge/compiler/regex_build.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/unitforge/compiler/regex_fixture.h"

namespace {

using qrtest::Arc;
using qrtest::GraphShape;
using qrtest::L;
using qrtest::ShapeOf;

// ---- The transcription --------------------------------------------------------------
//
// Follows the build rules word for word: every arc appended once per entry,
// appended ranges sorted in place, each entry's run found in the sorted
// range, duplicates left to the final sort. It reads the tree and never
// changes it: a shared reference's replacement by its graph, and what that
// replacement releases, are kept in maps on the side.
class Transcription {
public:
    Transcription(EngineHandle* engine, SymbolSet* alphabet, const StateGraphOps* ops)
        : engine_(engine), alphabet_(alphabet), ops_(ops) {}

    // Builds the complete graph of a node that stands at the top, from a fresh graph whose only
    // state is the start 0. Symbols, sets, references, weights and quantifiers have rules of their
    // own here; alternations, concatenations and runs go through Call, which appends to a graph
    // under construction.
    GraphShape Build(const RegexNode* node) {
        const ClassDescriptor* cls = Object_classOf(node);
        if (cls == &kRegexAnyNodeClass.cls || cls == &kRegexCharNodeClass.cls) {
            GraphShape g;
            const i32 n = g.stateCount++;
            Insert(g, 0, L(Symbol(node)), n);
            g.finals = {n};
            return g;
        }
        if (cls == &kRegexSetNodeClass.cls) {
            GraphShape g;
            // Each matched symbol gets a state of its own, in ascending order of the ids: a set
            // that matches b and c gives the states 1 and 2, both final. A set that matches
            // nothing leaves the lone start, with no finals.
            for (u16 id : Matched(static_cast<const RegexSetNode*>(node))) {
                const i32 n = g.stateCount++;
                Insert(g, 0, L(id), n);
                AddFinal(g, n);
            }
            return g;
        }
        if (cls == &kRegexRefNodeClass.cls) {
            EntryHolder* h = static_cast<const RegexRefNode*>(node)->holder;
            if (const GraphShape* graph = GraphValue(h)) return *graph;
            // The count is read after the build, because building the tree may itself replace
            // shared values inside it and let go of references. With two or more left, later
            // references find the graph and no longer the tree.
            GraphShape g = Build(static_cast<const RegexNode*>(h->value));
            if (References(h) >= 2) Replace(h, g);
            return g;
        }
        if (cls == &kRegexWeightedNodeClass.cls) {
            const RegexWeightedNode* w = static_cast<const RegexWeightedNode*>(node);
            GraphShape g = Build(w->child);
            // A frequency of 0 leaves the labels alone, so weights written further inside stay.
            // Any other value overwrites the frequency byte on each arc out of the start,
            // including one that an inner weight has set.
            if (w->frequency != 0) {
                for (Arc& a : g.arcs) {
                    if (a.from == g.start) a.label = Relabel(a.label, w->frequency);
                }
            }
            return g;
        }
        if (cls == &kRegexStarNodeClass.cls || cls == &kRegexPlusNodeClass.cls ||
            cls == &kRegexOptionalNodeClass.cls) {
            // The quantifiers at the top are not transcribed: the child's shape becomes an engine
            // graph, the engine's own operation turns it into the repetition, and the result is
            // read back as a shape. The returned pointer is the one to read and destroy.
            StateGraph* g = GraphOf(Build(static_cast<const RegexUnaryNode*>(node)->child));
            g = cls == &kRegexStarNodeClass.cls   ? ops_->makeStar(engine_, g)
                : cls == &kRegexPlusNodeClass.cls ? ops_->makePlus(engine_, g)
                                                  : ops_->makeOptional(engine_, g);
            GraphShape out = ShapeOf(g);
            StateGraph_destroy(engine_, g);
            return out;
        }
        GraphShape g;  // alternation, concatenation
        // The start is the only entry. Exits become finals once the whole tree has been appended,
        // and the sort comes last because Call leaves the arcs unsorted, with duplicates, and the
        // deterministic flag cleared.
        std::vector<i32> entries{0};
        std::vector<i32> exits;
        From(node, g, entries, exits);
        for (i32 e : exits) AddFinal(g, e);
        SortUnique(g);
        return g;
    }

private:
    StateGraph* GraphOf(const GraphShape& s) {
        StateGraph* g = StateGraph_create(engine_, false);
        for (i32 i = 0; i < s.stateCount; ++i) ops_->addState(engine_, g);
        ops_->setStart(engine_, g, s.start);
        for (i32 f : s.finals) ops_->addFinal(engine_, g, f);
        for (const Arc& a : s.arcs) ops_->appendArc(engine_, g, a.from, a.label, a.to);
        // The flags are written last, so that they are those of the shape whatever the calls above
        // did to them.
        g->startUnentered = s.startUnentered;
        g->deterministic = s.deterministic;
        return g;
    }

    u16 Symbol(const RegexNode* node) {
        if (Object_classOf(node) == &kRegexAnyNodeClass.cls) {
            // Interning can add the any-character to the alphabet when it was not there yet. This
            // does not change what a set matches, since Matched passes over special codes.
            return static_cast<u16>(SymbolSet_intern(engine_, alphabet_, REGEX_CODE_ANY));
        }
        return static_cast<const RegexCharNode*>(node)->symbol;
    }
    std::vector<u16> Matched(const RegexSetNode* set) {
        std::vector<u16> out;
        const std::set<u16> members(set->symbols, set->symbols + set->count);
        for (u32 id = 0; id < alphabet_->count; ++id) {
            // Skips an id when membership equals negation. For [^a], a is a member of a negated
            // set and is skipped, while b is not a member and goes on. The loop reads the alphabet
            // as it stands now, so a negated set grows with the symbols defined before the build.
            if ((members.count(static_cast<u16>(id)) != 0) == (set->negated != 0)) continue;
            if (CharMap_isSpecialCode(engine_, alphabet_->codes[id])) continue;
            out.push_back(static_cast<u16>(id));
        }
        return out;
    }
    static u32 Relabel(u32 label, i8 f) {
        // The sign is turned in int and cut to a byte, so each frequency has a result: 3 becomes
        // 0xFD, which is -3, and -128 becomes 128, byte 0x80, which is -128 again.
        return ArcLabel_withFrequency(label, static_cast<i8>(static_cast<u8>(-static_cast<int>(f))));
    }

    // Holders as the transcription sees them.
    const GraphShape* GraphValue(EntryHolder* h) {
        // The side map has to be asked first: the holder itself still points at its tree after a
        // replacement. A null result means that the value is still a tree. The returned pointers
        // stay good while more entries are added, as a std::map does not move its elements.
        auto it = replaced_.find(h);
        if (it != replaced_.end()) return &it->second;
        if (!RegexNode_isNode(engine_, h->value)) {
            auto [pos, added] = imported_.emplace(h, ShapeOf(static_cast<StateGraph*>(h->value)));
            return &pos->second;
        }
        return nullptr;
    }
    // The entries of released_ are zero or negative, so the sum is the count the holder would have
    // if the replaced trees were really gone.
    i32 References(EntryHolder* h) { return h->references + released_[h]; }
    // The holder's tree goes; the references in it let go of their holders.
    void Replace(EntryHolder* h, const GraphShape& g) {
        Release(static_cast<const RegexNode*>(h->value));
        replaced_[h] = g;
    }
    void Release(const RegexNode* root) {
        // An explicit stack walks the tree. References are counted down but not followed, unless
        // the count reaches zero.
        std::vector<const RegexNode*> pending{root};
        while (!pending.empty()) {
            const RegexNode* n = pending.back();
            pending.pop_back();
            const ClassDescriptor* cls = Object_classOf(n);
            if (cls == &kRegexRefNodeClass.cls) {
                EntryHolder* h = static_cast<const RegexRefNode*>(n)->holder;
                --released_[h];
                // The last reference is gone, so the tree below would be destroyed and lets go of
                // its own references in turn. A holder in replaced_ is left out because its tree
                // was released when the graph took its place; walking it again would count those
                // references down twice.
                if (References(h) == 0 && replaced_.count(h) == 0 && RegexNode_isNode(engine_, h->value)) {
                    pending.push_back(static_cast<const RegexNode*>(h->value));
                }
            } else if (Object_isKindOf(engine_, n, &kRegexUnaryNodeClass.cls)) {
                pending.push_back(static_cast<const RegexUnaryNode*>(n)->child);
            } else if (Object_isKindOf(engine_, n, &kRegexListNodeClass.cls)) {
                const RegexListNode* list = static_cast<const RegexListNode*>(n);
                for (u32 i = 0; i < list->count; ++i) pending.push_back(list->children[i]);
            }
        }
    }

    // Graph steps.
    static void AddFinal(GraphShape& g, i32 s) {
        auto it = std::lower_bound(g.finals.begin(), g.finals.end(), s);
        if (it == g.finals.end() || *it != s) g.finals.insert(it, s);
    }
    static void Insert(GraphShape& g, i32 from, u32 label, i32 to) {
        const Arc arc{from, label, to};
        auto it = std::lower_bound(g.arcs.begin(), g.arcs.end(), arc);
        // A duplicate leaves before the flags are touched, since an arc that is already there
        // changes nothing.
        if (it != g.arcs.end() && *it == arc) return;
        it = g.arcs.insert(it, arc);
        // Arcs are ordered by source, then label, then target, so another arc with the same source
        // and label can only be a direct neighbour. Looking at both sides is enough to notice that
        // the graph stopped being deterministic.
        const bool before = it != g.arcs.begin() && (it - 1)->from == from && (it - 1)->label == label;
        const bool after = it + 1 != g.arcs.end() && (it + 1)->from == from && (it + 1)->label == label;
        if (before || after) g.deterministic = 0;
        if (to == g.start) g.startUnentered = 0;
    }
    static void Append(GraphShape& g, i32 from, u32 label, i32 to) {
        g.arcs.push_back(Arc{from, label, to});
        // The flag is cleared for any appended arc, even a harmless one, because the list is no
        // longer known to be sorted. SortUnique works it out afresh at the end.
        g.deterministic = 0;
        if (to == g.start) g.startUnentered = 0;
    }
    static void SortUnique(GraphShape& g) {
        std::sort(g.arcs.begin(), g.arcs.end());
        g.arcs.erase(std::unique(g.arcs.begin(), g.arcs.end()), g.arcs.end());
        // The rule for short lists is its own: one arc counts as deterministic, none does not. An
        // alternation of two empty sets therefore ends with the flag at 0, while a single empty
        // set at the top, which never comes here, keeps it at 1.
        if (g.arcs.size() <= 1) {
            g.deterministic = g.arcs.size() == 1 ? 1 : 0;
            return;
        }
        g.deterministic = 1;
        for (size_t i = 1; i < g.arcs.size(); ++i) {
            // Duplicates are gone by now, so two neighbours that share source and label must
            // differ in their target.
            if (g.arcs[i].from == g.arcs[i - 1].from && g.arcs[i].label == g.arcs[i - 1].label) {
                g.deterministic = 0;
            }
        }
    }
    static void Into(std::vector<i32>& set, i32 s) {
        // Keeps the set ascending and without duplicates. Entries and exits are built this way,
        // and the order in which FromEntries lists arcs depends on it.
        auto it = std::lower_bound(set.begin(), set.end(), s);
        if (it == set.end() || *it != s) set.insert(it, s);
    }
    // The arcs appended since `start` that leave an entry: the range sorted
    // in place, each entry's run in ascending order of the entries.
    static std::vector<size_t> FromEntries(GraphShape& g, size_t start,
                                           const std::vector<i32>& entries) {
        std::vector<size_t> out;
        if (g.arcs.size() == start) return out;
        // Only the part from start on is sorted; the arcs before it belong to earlier siblings or
        // to the surroundings and stay put. The result holds indexes, which remain right while
        // arcs are appended but not after another sort of the same range.
        std::sort(g.arcs.begin() + static_cast<long>(start), g.arcs.end());
        for (i32 e : entries) {
            for (size_t i = start; i < g.arcs.size(); ++i) {
                if (g.arcs[i].from == e) out.push_back(i);
            }
        }
        return out;
    }
    void CopyTo(GraphShape& g, const std::vector<size_t>& arcs, const std::vector<i32>& sources) {
        // The arcs are copied out first, because Append grows g.arcs and may move it. Two arcs and
        // three sources give six new arcs, and any that exist already are left to the final sort.
        std::vector<Arc> copies;
        for (size_t i : arcs) copies.push_back(g.arcs[i]);
        for (const Arc& a : copies) {
            for (i32 x : sources) Append(g, x, a.label, a.to);
        }
    }

    void From(const RegexNode* node, GraphShape& g, const std::vector<i32>& entries,
              std::vector<i32>& exits) {
        Call(node, g, entries, exits, false);
    }
    void Repeated(const RegexNode* node, GraphShape& g, const std::vector<i32>& entries,
                  std::vector<i32>& exits) {
        Call(node, g, entries, exits, true);
    }

    // Appends the part of the graph for one node. Its arcs start at each state of entries, and the
    // states where it can end are added to exits, which may already hold those of earlier
    // alternatives. With repeated set, the arcs that leave the entries are also given to the
    // node's own exits, so that the part can follow itself. Entries must be ascending, and exits
    // must not be the same vector.
    void Call(const RegexNode* node, GraphShape& g, const std::vector<i32>& entries,
              std::vector<i32>& exits, bool repeated) {
        const ClassDescriptor* cls = Object_classOf(node);
        // Marks where this node's arcs begin, for the steps below that treat only what the node
        // itself has added.
        const size_t start = g.arcs.size();
        if (cls == &kRegexAnyNodeClass.cls || cls == &kRegexCharNodeClass.cls) {
            const u32 label = L(Symbol(node));
            const i32 n = g.stateCount++;
            for (i32 e : entries) Append(g, e, label, n);
            // For a single symbol the copy to the exit is a loop: a+ from entry 0 gives 0-a-1 and
            // 1-a-1.
            if (repeated) Append(g, n, label, n);
            Into(exits, n);
        } else if (cls == &kRegexSetNodeClass.cls) {
            const i32 first = g.stateCount;
            for (u16 id : Matched(static_cast<const RegexSetNode*>(node))) {
                const i32 n = g.stateCount++;
                for (i32 e : entries) Append(g, e, L(id), n);
                Into(exits, n);
            }
            if (repeated) {
                // A snapshot, since the loop appends to the list it would otherwise read. With one
                // entry and three symbols, 3 arcs lead in and 9 more join the three new states.
                // With two entries the 6 arcs are copied to each state, 18 in all, half of them
                // duplicates that the final sort removes.
                std::vector<Arc> appended(g.arcs.begin() + static_cast<long>(start), g.arcs.end());
                for (i32 s = first; s < g.stateCount; ++s) {
                    for (const Arc& a : appended) Append(g, s, a.label, a.to);
                }
            }
        } else if (cls == &kRegexRefNodeClass.cls) {
            EntryHolder* h = static_cast<const RegexRefNode*>(node)->holder;
            const GraphShape* graph = GraphValue(h);
            if (graph == nullptr) {
                // The tree is built in place however many references share the holder. Only a
                // reference at the top, in Build, turns a shared value into a graph.
                Call(static_cast<const RegexNode*>(h->value), g, entries, exits, repeated);
                return;
            }
            const GraphShape hs = *graph;
            const i32 n = g.stateCount;
            // The start of the spliced graph gets no state, as the entries take its place, so the
            // states after it move down by one. With n = 2 and start 0, states 1 and 2 become 2
            // and 3. The start itself must not be passed in, so no arc may lead to it.
            auto renumber = [&](i32 s) { return s < hs.start ? n + s : n + s - 1; };
            for (const Arc& a : hs.arcs) {
                if (a.from == hs.start) {
                    for (i32 e : entries) Append(g, e, a.label, renumber(a.to));
                } else {
                    Append(g, renumber(a.from), a.label, renumber(a.to));
                }
            }
            // The exits of this graph are gathered apart from exits, which can hold states of
            // other alternatives. A repetition must lead back from these states only. When the
            // graph's start is final, the entries are among them.
            std::vector<i32> spliced;
            for (i32 f : hs.finals) {
                if (f == hs.start) {
                    for (i32 e : entries) Into(spliced, e);
                } else {
                    Into(spliced, renumber(f));
                }
            }
            for (i32 s : spliced) Into(exits, s);
            // One less than the graph has, because its start was not added.
            g.stateCount += hs.stateCount - 1;
            // If an entry is an exit too, its arcs are copied onto itself and vanish as duplicates
            // in the final sort.
            if (repeated) CopyTo(g, FromEntries(g, start, entries), spliced);
        } else if (cls == &kRegexStarNodeClass.cls) {
            // The child does the leading back, whether or not the star itself is repeated, so
            // nested stars add no further copies. The star's own part is that the entries become
            // exits, which lets it match nothing.
            Repeated(static_cast<const RegexUnaryNode*>(node)->child, g, entries, exits);
            for (i32 e : entries) Into(exits, e);
        } else if (cls == &kRegexPlusNodeClass.cls) {
            Repeated(static_cast<const RegexUnaryNode*>(node)->child, g, entries, exits);
        } else if (cls == &kRegexOptionalNodeClass.cls) {
            const RegexNode* child = static_cast<const RegexUnaryNode*>(node)->child;
            // Exits are a sorted set, so adding the entries before or after the child gives the
            // same states. The entries need no copies for a repetition, as the arcs to be copied
            // already leave them.
            if (repeated) {
                for (i32 e : entries) Into(exits, e);
                Repeated(child, g, entries, exits);
            } else {
                From(child, g, entries, exits);
                for (i32 e : entries) Into(exits, e);
            }
        } else if (cls == &kRegexWeightedNodeClass.cls) {
            const RegexWeightedNode* w = static_cast<const RegexWeightedNode*>(node);
            Call(w->child, g, entries, exits, repeated);
            if (w->frequency != 0) {
                // Only the entries' arcs are rewritten. Copies made for a repetition inside the
                // child leave its exits and keep the inner label: below a concatenation, a with
                // weight 5 in a plus of weight 3 is entered with -3 and repeated with -5.
                for (size_t i : FromEntries(g, start, entries)) {
                    g.arcs[i].label = Relabel(g.arcs[i].label, w->frequency);
                }
            }
        } else if (cls == &kRegexAltNodeClass.cls) {
            const RegexListNode* list = static_cast<const RegexListNode*>(node);
            std::vector<i32> x;
            // The alternatives share the entries and are built one after the other without
            // repetition. When the alternation repeats, their exits first go to x, since each exit
            // must be able to start any alternative and not just its own.
            for (u32 i = 0; i < list->count; ++i) From(list->children[i], g, entries, repeated ? x : exits);
            if (repeated) {
                // Taken after the last alternative, so the copies cover the first arcs of them
                // all. For (a|b)+ from entry 0, the states 1 and 2 each receive a-1 and b-2.
                CopyTo(g, FromEntries(g, start, entries), x);
                for (i32 s : x) Into(exits, s);
            }
        } else if (cls == &kRegexStringNodeClass.cls) {  // the concatenation of its chars
            const RegexStringNode* run = static_cast<const RegexStringNode*>(node);
            // The states the next symbol leaves from: the entries for the first symbol, then just
            // the state added last. For abc from entry 0 in a fresh graph this adds 0-a-1, 1-b-2
            // and 2-c-3.
            std::vector<i32> in = entries;
            for (u32 i = 0; i < run->count; ++i) {
                const i32 n = g.stateCount++;
                for (i32 e : in) Append(g, e, L(run->symbols[i]), n);
                in = {n};
            }
            // In a repeated run the last state gets the arcs of the first symbol only.
            if (repeated) CopyTo(g, FromEntries(g, start, entries), in);
            for (i32 s : in) Into(exits, s);
        } else {  // concatenation
            const RegexListNode* list = static_cast<const RegexListNode*>(node);
            // The first and the last child are handled outside the loop, so the list needs at
            // least two.
            const u32 k = list->count - 1;
            std::vector<i32> a, b, x;
            From(list->children[0], g, entries, a);
            for (u32 i = 1; i < k; ++i) {
                From(list->children[i], g, a, b);
                // The exits of one part are the entries of the next. They are emptied before the
                // swap, so that b is clear when the following part adds its exits.
                a.clear();
                std::swap(a, b);
            }
            From(list->children[k], g, a, repeated ? x : exits);
            if (repeated) {
                // The range goes back to the start of the whole concatenation, because later parts
                // can leave the entries as well. In (a?b)+ the entry is also an exit of a?, so
                // both a and b leave it, and both arcs must be copied to the state after b.
                CopyTo(g, FromEntries(g, start, entries), x);
                for (i32 s : x) Into(exits, s);
            }
        }
    }

    EngineHandle* engine_;
    SymbolSet* alphabet_;
    const StateGraphOps* ops_;
    // Shared values that Build has turned into graphs; their holders still point at the trees.
    std::map<EntryHolder*, GraphShape> replaced_;
    std::map<EntryHolder*, GraphShape> imported_;
    // What to add to the reference count of a holder: minus one for each reference in a tree that
    // was replaced or fell with it.
    std::map<EntryHolder*, i32> released_;
};

class RegexBuildTest : public qrtest::RegexTest {
protected:
    // Defines `text` as the main expression of a fresh dictionary whose
    // alphabet starts with a, b, c; builds, determinises and minimises it;
    // and compares the strings of up to 5 symbols that it accepts with the
    // ones that the ECMAScript `pattern` matches. The engine's special
    // symbols stand for characters that the patterns name: '@' for the
    // any-character, '!' and '&' for % and $, 'P'-'X' for the slots 0-8.
    void ExpectLanguage(const std::string& text, const std::string& pattern) {
        ResetDict();
        // Defined first so that a, b and c are in the alphabet whatever the text uses, which also
        // fixes what a negated set or a dot is tried against.
        ASSERT_TRUE(Define("abc", "abc"));
        ASSERT_TRUE(Define("", text)) << text;
        StateGraph* g = BuildOf("");
        ASSERT_NE(g, nullptr) << text;
        ASSERT_TRUE(Ops()->determinize(engine_, g)) << text;
        ASSERT_TRUE(Ops()->minimize(engine_, g)) << text;
        ASSERT_EQ(g->deterministic, 1) << text;
        std::vector<char> chars;  // each symbol as the character that stands for it
        for (u16 id = 0; id < dict_->alphabet->count; ++id) {
            const u16 code = dict_->alphabet->codes[id];
            char ch = '?';
            if (code == REGEX_CODE_ANY) {
                ch = '@';
            } else if (code == REGEX_CODE_PERCENT) {
                ch = '!';
            } else if (code == REGEX_CODE_DOLLAR) {
                ch = '&';
            } else if (code >= REGEX_CODE_SLOT_BASE && code < REGEX_CODE_SLOT_BASE + 9) {
                ch = static_cast<char>('P' + (code - REGEX_CODE_SLOT_BASE));
            } else {
                const std::string symbol = SymbolText(id);
                // A symbol of more than one byte could not be shown as a single char of the
                // pattern, so such texts cannot be used here.
                ASSERT_EQ(symbol.size(), 1u) << text;
                ch = symbol[0];
            }
            chars.push_back(ch);
        }
        const size_t maxLength = 5;
        std::set<std::string> accepted;
        for (const qrtest::Word& w : qrtest::Words(ShapeOf(g), maxLength)) {
            std::string s;
            for (u32 label : w) {
                // The comparison knows symbols only, so the expressions given here must not carry
                // weights.
                ASSERT_EQ(ArcLabel_frequency(label), 0);
                s += chars[ArcLabel_symbol(label)];
            }
            accepted.insert(s);
        }
        const std::regex re(pattern);
        std::vector<std::string> level{""};
        // Goes through all strings over the alphabet by length, so strings wrongly accepted show
        // up as well as those wrongly refused. An alphabet of three symbols gives 1 + 3 + 9 + 27 +
        // 81 + 243 = 364 strings.
        for (size_t length = 0; length <= maxLength; ++length) {
            std::vector<std::string> next;
            for (const std::string& s : level) {
                EXPECT_EQ(accepted.count(s) == 1, std::regex_match(s, re))
                    << text << " on \"" << s << "\"";
                for (char ch : chars) next.push_back(std::string(s).append(1, ch));
            }
            level.swap(next);
        }
    }

    // The shape the transcription gives for the entry, then the engine's.
    void ExpectBuildsAsTranscribed(const std::string& name, const std::string& label) {
        void* value = Value(name);
        ASSERT_NE(value, nullptr) << label;
        // A value that a shared reference's build has made a graph: nothing
        // to build any more.
        if (!RegexNode_isNode(engine_, value)) return;
        RegexNode* node = static_cast<RegexNode*>(value);
        Transcription t(engine_, dict_->alphabet, Ops());
        // The transcription has to run before the engine, whose build may replace a shared
        // holder's tree by a graph and so change what the transcription would read. It starts with
        // empty maps for each comparison.
        const GraphShape expected = t.Build(node);
        StateGraph* g = Keep(RegexNode_classOf(node)->build(engine_, node, dict_->alphabet));
        ASSERT_NE(g, nullptr) << label;
        EXPECT_EQ(ShapeOf(g), expected) << label;
    }
    GraphShape Shape(const std::string& name) {
        StateGraph* g = BuildOf(name);
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this function
        // returns a shape. After a failure the default shape is returned, so that the caller's
        // comparison still runs.
        EXPECT_NE(g, nullptr) << name;
        return g != nullptr ? ShapeOf(g) : GraphShape{};
    }
    // The store of a graph value under a name, as the import does.
    void StoreGraph(const std::string& name, const GraphShape& shape) {
        StateGraph* g = Build(shape);
        Forget(g);
        ASSERT_NE(RegexDict_store(engine_, dict_, Key(name), g), REGEX_KEY_NONE);
    }
};

TEST_F(RegexBuildTest, WorkedExamples) {
    ASSERT_TRUE(Define("c", "a"));
    const u16 a = Sym('a');
    EXPECT_EQ(Shape("c"), (GraphShape{2, 0, {1}, {{0, L(a), 1}}, 1, 1}));

    ASSERT_TRUE(Define("ab", "ab"));
    const u16 b = Sym('b');
    EXPECT_EQ(Shape("ab"), (GraphShape{3, 0, {2}, {{0, L(a), 1}, {1, L(b), 2}}, 1, 1}));

    // The plus's repeated build copies, from b's exit, the arc that left its
    // entry on a.
    ASSERT_TRUE(Define("xp", "x(ab)+"));
    const u16 x = Sym('x');
    EXPECT_EQ(Shape("xp"), (GraphShape{4, 0, {3},
                                       {{0, L(x), 1}, {1, L(a), 2}, {2, L(b), 3}, {3, L(a), 2}},
                                       1, 1}));

    ASSERT_TRUE(Define("star", "a*"));
    // The loop of the star sits on state 1 and not on the start, so the start is entered by no arc
    // and its flag stays 1.
    EXPECT_EQ(Shape("star"), (GraphShape{2, 0, {0, 1}, {{0, L(a), 1}, {1, L(a), 1}}, 1, 1}));

    // The state after y is an exit as well as the one after x.
    ASSERT_TRUE(Define("yx", "yx?"));
    const u16 y = Sym('y');
    EXPECT_EQ(Shape("yx"), (GraphShape{3, 0, {1, 2}, {{0, L(y), 1}, {1, L(x), 2}}, 1, 1}));
}

TEST_F(RegexBuildTest, ANegatedSetMatchesTheAlphabetAtBuildTimeButNoSpecialCode) {
    ASSERT_TRUE(Define("n", "[^a]"));
    EXPECT_EQ(Shape("n"), (GraphShape{1, 0, {}, {}, 1, 1}));  // only a is known: nothing
    ASSERT_TRUE(Define("o", "bc%"));
    const u16 b = Sym('b');
    const u16 c = Sym('c');
    // The same tree is built again. The alphabet has gained b, c and the percent code by now, and
    // of these b and c get a state.
    EXPECT_EQ(Shape("n"), (GraphShape{3, 0, {1, 2}, {{0, L(b), 1}, {0, L(c), 2}}, 1, 1}));
    // A set of a special code alone (U+E00B is the any-character's code).
    ASSERT_TRUE(Define("s", "[\xEE\x80\x8B]"));
    EXPECT_EQ(Shape("s"), (GraphShape{1, 0, {}, {}, 1, 1}));
    // As a literal the special code is a symbol like any other.
    ASSERT_TRUE(Define("l", "\xEE\x80\x8B"));
    EXPECT_EQ(Shape("l").arcs.size(), 1u);
}

TEST_F(RegexBuildTest, AWeightWritesMinusFOnTheArcsThatLeaveTheStart) {
    ASSERT_TRUE(Define("w", "a|b", 3));
    const u16 a = Sym('a');
    const u16 b = Sym('b');
    EXPECT_EQ(Shape("w"), (GraphShape{3, 0, {1, 2}, {{0, L(a, -3), 1}, {0, L(b, -3), 2}}, 1, 1}));
    // The frequency is the byte above the 16 bits of the symbol, and -3 is 0xFD there. The arc on
    // a comes first because a has the lower symbol id.
    EXPECT_EQ(Shape("w").arcs[0].label, 0xFD0000u | a);
    ASSERT_TRUE(Define("z", "a|b", 0));
    EXPECT_EQ(Shape("z").arcs[0].label, L(a));
    // Inside an expression, only the arcs it adds from its entries carry it;
    // an outer weight wins over an inner one.
    ASSERT_TRUE(Define("inner", "ab", 5));
    ASSERT_TRUE(Define("outer", "x{inner}", 0));
    const u16 x = Sym('x');
    // State 1, after x, is the entry of the reference. Only a leaves it and gets -5; b leaves
    // state 2 and stays plain.
    EXPECT_EQ(Shape("outer"),
              (GraphShape{4, 0, {3}, {{0, L(x), 1}, {1, L(a, -5), 2}, {2, L(b), 3}}, 1, 1}));
    ASSERT_TRUE(Define("both", "{inner}|c", 7));
    const GraphShape both = Shape("both");
    for (const Arc& arc : both.arcs) {
        // The arc on a had -5 from the inner weight and ends with -7, like the one on c. The arc
        // on b does not leave the start and keeps 0.
        EXPECT_EQ(ArcLabel_frequency(arc.label), arc.from == 0 ? -7 : 0) << arc;
    }
}

TEST_F(RegexBuildTest, ASharedReferenceIsBuiltOnceAndCopied) {
    ASSERT_TRUE(Define("x", "ab"));
    ASSERT_TRUE(Define("y", "{x}"));
    EntryHolder* hx = Holder("x");
    // One reference is the dictionary's own and one is that of y.
    ASSERT_EQ(hx->references, 2);
    const GraphShape first = Shape("y");
    ASSERT_FALSE(RegexNode_isNode(engine_, hx->value));  // the graph replaced the tree
    EXPECT_EQ(ShapeOf(static_cast<StateGraph*>(hx->value)), first);
    void* graph = hx->value;
    EXPECT_EQ(Shape("y"), first);  // a copy of that graph
    EXPECT_EQ(hx->value, graph);
    // A holder that the reference alone holds keeps its tree.
    ASSERT_TRUE(Define("p", "cd"));
    ASSERT_TRUE(Define("q", "{p}"));
    EntryHolder* hp = Holder("p");
    ASSERT_TRUE(Define("p", "e"));
    // The new definition of p took the name to another holder, so the old one is left with the
    // reference in q. Its text still counts: the build below gives the two arcs of cd, not the
    // single one of e.
    ASSERT_EQ(hp->references, 1);
    EXPECT_EQ(Shape("q").arcs.size(), 2u);
    EXPECT_TRUE(RegexNode_isNode(engine_, hp->value));
}

TEST_F(RegexBuildTest, AGraphValueIsSplicedAndRepeatedFromItsOwnExits) {
    const u16 a = Sym('a');
    const u16 b = Sym('b');
    StoreGraph("G", GraphShape{3, 0, {2}, {{0, L(a), 1}, {1, L(b), 2}}, 1, 1});
    ASSERT_TRUE(Define("m", "y|{G}+"));
    const u16 y = Sym('y');
    // The state after y is 1, so the states 1 and 2 of G become 2 and 3. The repetition copies the
    // arc on a from entry 0 to G's exit 3 and not to 1, which is an exit of the other alternative.
    EXPECT_EQ(Shape("m"), (GraphShape{4, 0, {1, 3},
                                      {{0, L(a), 2}, {0, L(y), 1}, {2, L(b), 3}, {3, L(a), 2}},
                                      1, 1}));
    // Built at the top, a graph value is copied.
    ASSERT_TRUE(Define("g", "{G}"));
    EXPECT_EQ(Shape("g"), (GraphShape{3, 0, {2}, {{0, L(a), 1}, {1, L(b), 2}}, 1, 1}));
    // A graph whose start is final makes its entries exits; one whose start
    // some arc enters, or without states, is refused.
    StoreGraph("E", GraphShape{2, 0, {0, 1}, {{0, L(a), 1}}, 1, 1});
    ASSERT_TRUE(Define("e", "b{E}"));
    // State 1, after b, is the entry and stays an exit because E's start is final; state 2 is the
    // one after a.
    EXPECT_EQ(Shape("e").finals, (std::vector<i32>{1, 2}));
    // The arc from 1 back to 0 enters the start. A splice puts the entries in the start's place,
    // which leaves such an arc no single state to lead to.
    StoreGraph("Bad", GraphShape{2, 0, {1}, {{0, L(a), 1}, {1, L(a), 0}}, 0, 1});
    ASSERT_TRUE(Define("bad", "b{Bad}"));
    EXPECT_EQ(BuildOf("bad"), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INCOMPATIBLE_VALUE});
    StoreGraph("Empty", GraphShape{0, 0, {}, {}, 1, 1});
    ASSERT_TRUE(Define("empty", "b{Empty}"));
    EXPECT_EQ(BuildOf("empty"), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INCOMPATIBLE_VALUE});
}

TEST_F(RegexBuildTest, EveryConstructBuildsAsTranscribed) {
    // Graph values to splice: one plain, one whose start is final.
    StoreGraph("G", GraphShape{3, 0, {2}, {{0, L(Sym('a')), 1}, {1, L(Sym('b')), 2}}, 1, 1});
    // Its start has two arcs and is final, so a repeated splice has to deal with entries that are
    // exits too.
    StoreGraph("H", GraphShape{3, 0, {0, 2}, {{0, L(Sym('a')), 1}, {0, L(Sym('c')), 2}, {1, L(Sym('b')), 2}}, 1, 0});
    const struct {
        const char* name;
        const char* text;
        i8 frequency;
    } defs[] = {
        {"d", "a|bc", 0},
        {"w", "(ab|c)+", 4},
        {"v", "{w}x|y", -9},
        {"m", "ab|c*", 0},
        {"e1", "a*b+c?", 0},
        {"e2", "(a|b)*c(d|e)+", 0},
        {"e3", "((ab)*|c)+d?", 0},
        {"e4", "(a?b?)*", 0},
        {"e5", "[a-c]+[^a]*x", 0},
        {"e6", "x(.|[ab])+y?", 0},
        {"e7", "{d}{d}+|{d}*", 0},
        {"e8", "({w}|{v})+z", 0},
        {"e9", "{G}|{G}+|x{G}*", 0},
        {"e10", "({H}y)+|{H}?", 0},
        {"e11", "(({w}a)+b)*", 2},
        {"e12", "%$.{#0}{#8}", 0},
        {"e13", "({w}|a{w})*", 0},
        {"e14", "x({v}|y)?({H}|z)+", 0},
        // Weights inside repetitions inside weights: the copies that start a
        // repetition keep the inner bytes, the outer weight the entries' arcs.
        {"f2", "a", 5},
        {"f1", "({f2}|b)+", 3},
        {"f3", "({f2}c)+", -3},
        {"f4", "({f2}?|{f1})*", 6},
        {"e15", "x{f1}|y{f3}|{f4}", 0},
        {"e16", "({f1}|{f3})+", 0},
        // Self-extensions put weights right below quantifiers.
        {"s1", "a", 5},
        {"s1", "{s1}*", 3},
        {"s2", "b", 4},
        {"s2", "({s2}|c)?", 2},
        {"s3", "ab", -4},
        {"s3", "({s3}c)+", 9},
    };
    // All definitions are made before the first build, so the alphabet is complete when the
    // negated sets are read. A name that occurs twice, such as s1, is looked up with its last
    // value both times.
    for (const auto& d : defs) ASSERT_TRUE(Define(d.name, d.text, d.frequency)) << d.text;
    for (const auto& d : defs) ExpectBuildsAsTranscribed(d.name, d.text);
}

// Random definitions over a few letters, referencing each other, with and
// without frequencies: every one builds exactly as transcribed.
// Every run of literals, replaced in the tree by the concatenation of its
// char nodes, builds the same graph: states, arcs and flags.
TEST_F(RegexBuildTest, ARunBuildsWhatTheConcatenationOfItsCharsBuilds) {
    ASSERT_TRUE(Define("r", "q|rs", 0));
    const struct {
        const char* text;
        i8 frequency;
    } cases[] = {
        {"abc", 0},       {"abc", 9},          {"(abc)+", 0},      {"x(abcd)*y", 0},
        {"(ab|cd)+e", 3}, {"((ab)+cd)*", -5},  {"ab?cd", 0},       {"{r}abc{r}de", 0},
        {"(a|bc)de", 0},  {"z(ab(cd)+ef)?g", 0}, {"%$ab{#1}c", 0}, {"(abc){r}+", 2},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Define("t", c.text, c.frequency)) << c.text;
        const std::string runs = DumpOf("t");
        // Guards the case itself: without a run in the tree, the comparison below would hold for
        // no reason.
        ASSERT_NE(runs.find("str("), std::string::npos) << c.text;
        StateGraph* built = BuildOf("t");
        ASSERT_NE(built, nullptr) << c.text;
        // The first result is kept as a shape, since the tree it came from is changed in place
        // below.
        const GraphShape withRuns = ShapeOf(built);
        // The same tree with every run turned into a concatenation.
        std::vector<RegexNode**> slots{reinterpret_cast<RegexNode**>(&Holder("t")->value)};
        while (!slots.empty()) {
            RegexNode** slot = slots.back();
            slots.pop_back();
            const ClassDescriptor* cls = Object_classOf(*slot);
            if (cls == &kRegexStringNodeClass.cls) {
                RegexStringNode* run = static_cast<RegexStringNode*>(*slot);
                // The list is created from the first two symbols and extended by the rest, which
                // relies on a run having at least two.
                RegexNode* concat = RegexNode_createList(engine_, SLOT_REGEX_CONCAT_CLASS,
                                                         RegexNode_createChar(engine_, run->symbols[0]),
                                                         RegexNode_createChar(engine_, run->symbols[1]));
                for (u32 i = 2; i < run->count; ++i) {
                    ASSERT_TRUE(RegexListNode_append(engine_, static_cast<RegexListNode*>(concat),
                                                     RegexNode_createChar(engine_, run->symbols[i])));
                }
                // The run is destroyed only after its symbols have been read, and before the slot
                // that pointed to it is overwritten.
                RegexNode_destroyTree(engine_, run);
                *slot = concat;
            } else if (Object_isKindOf(engine_, *slot, &kRegexUnaryNodeClass.cls)) {
                slots.push_back(&static_cast<RegexUnaryNode*>(*slot)->child);
            } else if (Object_isKindOf(engine_, *slot, &kRegexListNodeClass.cls)) {
                RegexListNode* list = static_cast<RegexListNode*>(*slot);
                for (u32 i = 0; i < list->count; ++i) slots.push_back(&list->children[i]);
            }
        }
        EXPECT_EQ(DumpOf("t").find("str("), std::string::npos) << c.text;
        StateGraph* concatenated = BuildOf("t");
        ASSERT_NE(concatenated, nullptr) << c.text;
        EXPECT_EQ(ShapeOf(concatenated), withRuns) << c.text << " as " << runs;
    }
}

TEST_F(RegexBuildTest, RandomExpressionsBuildAsTranscribed) {
    // A fixed seed, so a failing round comes back in the next run with the same definitions.
    std::mt19937 random(14);
    auto pick = [&](u32 n) { return static_cast<u32>(random() % n); };
    std::function<void(int, int, std::string&)> expression = [&](int depth, int defined,
                                                                 std::string& out) {
        // Below depth 3 only the four leaf kinds remain, which bounds the nesting. Higher up, 12
        // kinds are drawn, with several numbers for the commoner constructs.
        const u32 kind = depth > 3 ? pick(4) : pick(12);
        switch (kind) {
            case 0: case 1: out.push_back(static_cast<char>('a' + pick(3))); break;
            case 2: out.append(pick(2) ? "[ab]" : "[^a]"); break;
            case 3: case 11:
                // Only names that are already defined can be drawn. The first definition has none
                // to refer to and takes a dot instead.
                if (defined > 0) {
                    out.append("{d").append(std::to_string(pick(static_cast<u32>(defined)))).append("}");
                } else {
                    out.append(".");
                }
                break;
            // No brackets are written, so an alternation in one of the halves can bind across the
            // join. That does no harm, since both builds start from the tree that was parsed and
            // not from the structure drawn here.
            case 4: case 5:
                expression(depth + 1, defined, out);
                expression(depth + 1, defined, out);
                break;
            case 6:
                expression(depth + 1, defined, out);
                out.append("|");
                expression(depth + 1, defined, out);
                break;
            case 7: case 8: case 9:
                out.append("(");
                expression(depth + 1, defined, out);
                out.append(kind == 7 ? ")*" : kind == 8 ? ")+" : ")?");
                break;
            default:
                out.append("(");
                expression(depth + 1, defined, out);
                out.append("|");
                expression(depth + 1, defined, out);
                out.append(")");
                break;
        }
    };
    for (int round = 0; round < 3000; ++round) {
        ResetDict();
        const int count = 1 + static_cast<int>(pick(5));
        for (int i = 0; i < count; ++i) {
            // Half of the definitions get a frequency from -127 to 127, and 0 can also be drawn.
            const i8 f = pick(2) == 0 ? static_cast<i8>(static_cast<int>(pick(255)) - 127) : 0;
            std::string text;
            expression(0, i, text);
            ASSERT_TRUE(Define(std::string("d").append(std::to_string(i)), text, f)) << text;
        }
        // Extend one of them by itself, which embeds its old tree.
        if (pick(2) == 0) {
            const std::string self = std::string("{d").append(std::to_string(pick(count))).append("}");
            std::string other;
            expression(2, count, other);
            const std::string forms[] = {
                std::string(self).append("*"),
                std::string(self).append("|").append(other),
                std::string(other).append(self),
                std::string("(").append(self).append("|").append(other).append(")+"),
                std::string("(").append(self).append(other).append(")?"),
            };
            const std::string& text = forms[pick(5)];
            const i8 f = pick(2) == 0 ? static_cast<i8>(static_cast<int>(pick(255)) - 127) : 0;
            // The substr call takes the name out of its braces, {d3} giving d3. The result is not
            // asserted because such a definition may be refused, and the errors are drained so
            // that they do not reach later checks.
            Define(self.substr(1, self.size() - 2), text, f);  // may name itself twice: no embedding
            DrainErrors();
        }
        // Goes from the last definition to the first, so users are built before what they refer
        // to. If d1 is just {d0}, its build makes the shared d0 a graph, and the comparison of d0
        // then returns at once.
        for (int i = count - 1; i >= 0; --i) {
            ExpectBuildsAsTranscribed(std::string("d").append(std::to_string(i)),
                                      std::string("round ").append(std::to_string(round)));
            // An ASSERT in the helper leaves only the helper, so without this check the remaining
            // rounds would run on after the first difference.
            if (HasFailure()) return;
        }
    }
}

// Languages, one row per construct of the grammar (see ExpectLanguage).
TEST_F(RegexBuildTest, LanguagesAgreeWithAReferenceMatcher) {
    // Several rows fix how operators without an operand are read: a leading bar or star is a
    // literal, a bar at the end is dropped, and the second of two bars is a literal. A reversed
    // range means the same as the ordered one, and an empty set matches nothing, so []a|b accepts
    // b alone.
    const struct {
        const char* text;
        const char* pattern;
    } cases[] = {
        {"a", "a"},
        {"ab|c*", "ab|c*"},
        {"a|", "a"},
        {"|a", "\\|a"},
        {"a||b", "a|\\|b"},
        {"*", "\\*"},
        {"(*)a", "\\*a"},
        {"a|*", "a|\\*"},
        {"a**", "a*"},
        {"a+?", "(?:a+)?"},
        {"ab*", "ab*"},
        {"(ab)*", "(?:ab)*"},
        {"x(ab)+", "x(?:ab)+"},
        {"(ab)c|d", "abc|d"},
        {"a(b|c)d", "a(?:b|c)d"},
        {"((a|b)c)+", "(?:(?:a|b)c)+"},
        {"(a?b?)*c", "(?:a?b?)*c"},
        {"(a|b*)+", "(?:a|b*)+"},
        {"[a-c]+", "[a-c]+"},
        {"[c-a]d", "[a-c]d"},
        {"[-a]b", "[-a]b"},
        {"[a-c-e]", "[a-c\\-e]"},
        {"[]a|b", "b"},
        {"a[^a]b", "a[bc]b"},  // the alphabet is a, b, c
        {"c.a", "c@a"},
        {"%$", "!&"},
        {"\\%\\$", "%\\$"},
        {"{#0}{#8}", "PX"},
        {"\\*\\+\\?\\|\\(\\)\\\\", "\\*\\+\\?\\|\\(\\)\\\\"},
        {"(a|b|c)+?", "(?:a|b|c)*"},
        {"((((a))))b", "ab"},
        {"{abc}+|c", "(?:abc)+|c"},   // a reference by name
        {"a{3}", "aabc"},             // by number: the trie node of "abc"
        {"[\\]a]*b", "[\\]a]*b"},
    };
    for (const auto& c : cases) ExpectLanguage(c.text, c.pattern);
}

// A reference matcher of its own for random expressions: a Thompson
// automaton with empty moves, built while the expression text is written.
struct ThompsonNfa {
    struct Edge {
        char symbol;  // 0: an empty move
        int to;
    };
    std::vector<std::vector<Edge>> edges;
    // States are named by index, because adding one may move the vector and spoil pointers into
    // it.
    int add() {
        edges.emplace_back();
        return static_cast<int>(edges.size()) - 1;
    }
    void link(int from, char symbol, int to) { edges[static_cast<size_t>(from)].push_back({symbol, to}); }
    std::set<int> closure(std::set<int> states) const {
        std::vector<int> work(states.begin(), states.end());
        while (!work.empty()) {
            const int s = work.back();
            work.pop_back();
            for (const Edge& e : edges[static_cast<size_t>(s)]) {
                // A state is put to work only when it is newly inserted, so cycles of empty moves,
                // as nested stars make them, come to an end.
                if (e.symbol == 0 && states.insert(e.to).second) work.push_back(e.to);
            }
        }
        return states;
    }
    bool matches(int in, int out, const std::string& word) const {
        std::set<int> states = closure({in});
        for (char ch : word) {
            std::set<int> next;
            for (int s : states) {
                for (const Edge& e : edges[static_cast<size_t>(s)]) {
                    if (e.symbol == ch) next.insert(e.to);
                }
            }
            // Once no state is left, the set stays empty for the rest of the word and the result
            // is false.
            states = closure(next);
        }
        return states.count(out) != 0;
    }
};

TEST_F(RegexBuildTest, RandomLanguagesAgreeWithAThompsonAutomaton) {
    std::mt19937 random(1414);
    auto pick = [&](u32 n) { return static_cast<u32>(random() % n); };
    for (int round = 0; round < 400; ++round) {
        ThompsonNfa nfa;
        std::string text;
        // Writes one expression and returns its fragment (in, out).
        std::function<std::pair<int, int>(int)> expression = [&](int depth) -> std::pair<int, int> {
            // Each call has an in and an out state of its own, so fragments are joined with empty
            // moves only and a loop inside one cannot leak into its neighbour.
            const int in = nfa.add();
            const int out = nfa.add();
            const u32 kind = depth > 3 ? pick(3) : pick(10);
            if (kind <= 1) {
                const char ch = static_cast<char>('a' + pick(3));
                text.push_back(ch);
                nfa.link(in, ch, out);
            } else if (kind == 2) {
                const char* sets[] = {"[ab]", "[^a]", "[c-a]", "[]"};
                // The members are written out by hand for the alphabet a, b, c, in the order of
                // the sets above. The empty set adds no edge, so its out state cannot be reached.
                const char* members[] = {"ab", "bc", "abc", ""};
                const u32 k = pick(4);
                text.append(sets[k]);
                for (const char* m = members[k]; *m != 0; ++m) nfa.link(in, *m, out);
            } else if (kind <= 4) {
                // No brackets are needed around the halves, since alternations and quantified
                // parts below always write their own. The two calls are separate statements
                // because each appends to the text and the order matters.
                const auto [a1, a2] = expression(depth + 1);
                const auto [b1, b2] = expression(depth + 1);
                nfa.link(in, 0, a1);
                nfa.link(a2, 0, b1);
                nfa.link(b2, 0, out);
            } else if (kind == 5) {
                text.append("(");
                const auto [a1, a2] = expression(depth + 1);
                text.append("|");
                const auto [b1, b2] = expression(depth + 1);
                text.append(")");
                nfa.link(in, 0, a1);
                nfa.link(in, 0, b1);
                nfa.link(a2, 0, out);
                nfa.link(b2, 0, out);
            } else {
                text.append("(");
                const auto [c1, c2] = expression(depth + 1);
                text.append(kind == 6 ? ")*" : kind == 7 ? ")+" : ")?");
                nfa.link(in, 0, c1);
                nfa.link(c2, 0, out);
                // The two moves tell the quantifiers apart: a star has both, a plus only the way
                // back, and an option only the way past.
                if (kind == 6 || kind == 7) nfa.link(c2, 0, c1);  // again
                if (kind != 7) nfa.link(in, 0, out);                // none
            }
            return {in, out};
        };
        const auto [in, out] = expression(0);
        ResetDict();
        // Gives a, b and c the symbols 0, 1 and 2, which the conversion of labels to letters below
        // relies on, and makes [^a] mean b or c.
        ASSERT_TRUE(Define("abc", "abc"));
        ASSERT_TRUE(Define("", text)) << text;
        StateGraph* g = BuildOf("");
        ASSERT_NE(g, nullptr) << text;
        ASSERT_TRUE(Ops()->determinize(engine_, g)) << text;
        ASSERT_TRUE(Ops()->minimize(engine_, g)) << text;
        std::set<std::string> accepted;
        for (const qrtest::Word& w : qrtest::Words(ShapeOf(g), 5)) {
            std::string word;
            for (u32 label : w) word.push_back(static_cast<char>('a' + ArcLabel_symbol(label)));
            accepted.insert(word);
        }
        std::vector<std::string> level{""};
        for (int length = 0; length <= 5; ++length) {
            std::vector<std::string> next;
            for (const std::string& word : level) {
                // Stops at the first word that differs; each round compares the 364 words of up to
                // five letters.
                ASSERT_EQ(accepted.count(word) == 1, nfa.matches(in, out, word))
                    << text << " on \"" << word << "\"";
                for (char ch : {'a', 'b', 'c'}) next.push_back(std::string(word).append(1, ch));
            }
            level.swap(next);
        }
    }
}

TEST_F(RegexBuildTest, RepeatingASetOverALargeAlphabetIsRefusedQuickly) {
    // 20912 CJK ideographs: n^2 arcs are more than an arc list can hold.
    ASSERT_TRUE(Define("big", "[\xE4\xB8\x80-\xE9\xBE\xAF]+"));
    ASSERT_GT(static_cast<RegexSetNode*>(static_cast<RegexUnaryNode*>(Value("big"))->child)->count, 20000);
    // Placed behind x, the repetition is built inside a concatenation. It would need 20912 *
    // 20912, or 437311744, arcs among the states of the set.
    ASSERT_TRUE(Define("", "x{big}"));
    EXPECT_EQ(BuildOf(""), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    // A smaller one builds its n^2 arcs.
    ASSERT_TRUE(Define("small", "x[\xE4\xB8\x80-\xE4\xB9\xBF]+"));
    StateGraph* g = BuildOf("small");
    ASSERT_NE(g, nullptr);
    // One arc on x, 128 from the state after it into the set, and 128 from each of the 128 states
    // of the set: 16513 arcs.
    EXPECT_EQ(g->arcs.count, 1 + 128 + 128 * 128);
}

TEST_F(RegexBuildTest, DeepTreesBuildWithoutRecursion) {
    // The transcription is not used here, because it calls itself for each level of the tree.
    const size_t depth = 200000;
    std::string right;  // a(a(a(...b)))
    for (size_t i = 0; i < depth; ++i) right.append("a(");
    right.append("b").append(depth, ')');
    ASSERT_TRUE(Define("r", right));
    StateGraph* g = BuildOf("r");
    ASSERT_NE(g, nullptr);
    // One state for each of the 200000 a, one for b, and the start.
    EXPECT_EQ(g->stateCount, static_cast<i32>(depth + 2));
    std::string stars(depth, '(');  // ((((a)*)*)*)
    stars.append("a");
    for (size_t i = 0; i < depth; ++i) stars.append(")*");
    ASSERT_TRUE(Define("s", std::string("x").append(stars)));
    g = BuildOf("s");
    ASSERT_NE(g, nullptr);
    // The start, the state after x and the one after a. All the stars repeat the same single arc,
    // so the nesting adds no states.
    EXPECT_EQ(g->stateCount, 3);
    // A definition extended line after line with a frequency nests two
    // levels a line; it still builds, and in time linear in its lines.
    ASSERT_TRUE(Define("t", "w0", 75));
    for (int i = 1; i < 20000; ++i) {
        ASSERT_TRUE(Define("t", std::string("{t}|w").append(std::to_string(i)), 75));
    }
    ASSERT_TRUE(Define("", "{t}"));
    g = BuildOf("");
    ASSERT_NE(g, nullptr);
    for (i32 i = 0; i < g->arcs.count; ++i) {
        // Each line weights its whole alternation, so all the words begin with the same -75, and
        // the weights do not add up over the lines.
        EXPECT_EQ(ArcLabel_frequency(g->arcs.data[i].label), g->arcs.data[i].from == 0 ? -75 : 0);
    }
    // The same below a concatenation, from a tree (t's is a graph now).
    ASSERT_TRUE(Define("u", "w0", 75));
    for (int i = 1; i < 20000; ++i) {
        ASSERT_TRUE(Define("u", std::string("{u}|w").append(std::to_string(i)), 75));
    }
    ASSERT_TRUE(Define("", "q{u}"));
    g = BuildOf("");
    ASSERT_NE(g, nullptr);
    for (i32 i = 0; i < g->arcs.count; ++i) {
        // State 1, after q, is the entry here, so the weighted arcs leave it instead of the start.
        EXPECT_EQ(ArcLabel_frequency(g->arcs.data[i].label), g->arcs.data[i].from == 1 ? -75 : 0);
    }
}

// Defining, building and destroying deep trees needs no more stack than a
// small thread has: nothing recurses on the input.
TEST_F(RegexBuildTest, DeepTreesNeedOnlyASmallStack) {
#if defined(__SANITIZE_ADDRESS__)
    const size_t stack = 1 << 20;  // the sanitizers' frames are larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    const size_t stack = 1 << 20;
#else
    const size_t stack = 64 << 10;
#endif
#else
    const size_t stack = 64 << 10;
#endif
    // The thread has an engine of its own: the test host counts blocks per
    // thread.
    struct Work {
        // Both start out as failures, so a thread that returns early cannot pass.
        bool ok = false;
        uint32_t leaked = 1;
    } work;
    // The lambda captures nothing, which lets it be passed to pthread_create as a plain function;
    // its data comes through the argument.
    auto body = [](void* arg) -> void* {
        Work* w = static_cast<Work*>(arg);
        PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
        EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
        if (engine == nullptr || !qrInstallLinguisticKinds(engine) || !qrInstallCharMap(engine) ||
            !qrInstallExpressionCompiler(engine)) {
            return nullptr;
        }
        // Measured before the dictionary exists, so that after its destruction the difference
        // should be zero.
        const uint32_t start = qrtest::BytesInUse(engine);
        RegexDict* dict = static_cast<RegexDict*>(Object_createWithBytes(
            engine, Service<ClassDescriptor>(engine, SLOT_REGEX_DICT_CLASS), nullptr, 0));
        auto define = [&](const char* name, const std::string& text) {
            RegexDefineRecord r{};
            r.encoding = 3;
            r.nameBegin = name;
            r.nameEnd = name + std::strlen(name);
            r.textBegin = text.data();
            r.textEnd = text.data() + text.size();
            return RegexDictService(engine)->define(engine, dict, &r);
        };
        const size_t depth = 100000;
        std::string nest(depth, '(');
        nest.append("a");
        // Stars and options alternate, so both kinds of quantifier are nested deeply in one tree.
        for (size_t i = 0; i < depth; ++i) nest.append(i % 2 ? ")?" : ")*");
        std::string right;
        for (size_t i = 0; i < depth; ++i) right.append("a(");
        right.append("b").append(depth, ')');
        bool ok = dict != nullptr && define("n", nest) && define("r", right) &&
                  define("", "{n}|{r}x|{r}");
        if (ok) {
            RegexNode* main = static_cast<RegexNode*>(RegexDict_lookup(engine, dict, 0)->value);
            StateGraph* g = RegexNode_classOf(main)->build(engine, main, dict->alphabet);
            // Each {r} adds 100001 states, so the two of them alone exceed 2 * depth.
            ok = g != nullptr && g->stateCount > static_cast<i32>(2 * depth);
            StateGraph_destroy(engine, g);
        }
        // The dictionary goes before the bytes are read, and on this thread too, so destroying the
        // deep trees is also held to the small stack.
        Object_destroy(engine, dict);
        w->leaked = qrtest::BytesInUse(engine) - start;
        qrDestroyEngine(engine);
        w->ok = ok;
        return nullptr;
    };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
    // The results are read only after the join, when the thread has finished writing them.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(work.ok);
    EXPECT_EQ(work.leaked, 0u);
}

TEST_F(RegexBuildTest, RepetitionsNestUpToTheirLimit) {
    // ((((a|b)+c)+c)+...)+: each level copies what the levels inside copied.
    auto nested = [](u32 levels) {
        // Two levels give ((a|b)+c)+c, so the argument is the number of repetitions that lie
        // inside each other.
        std::string text(levels, '(');
        text.append("a|b");
        for (u32 i = 0; i < levels; ++i) text.append(")+c");
        return text;
    };
    ASSERT_TRUE(Define("ok", nested(REGEX_MAX_REPEAT_DEPTH)));
    ASSERT_TRUE(Define("deep", nested(REGEX_MAX_REPEAT_DEPTH + 1)));
    EXPECT_NE(BuildOf("ok"), nullptr);
    EXPECT_EQ(BuildOf("deep"), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    // Through references as well: each line nests the old value one deeper.
    ASSERT_TRUE(Define("x", "w"));
    // Starting from a plain w, each line puts one more plus around the old value, so the loop ends
    // exactly at the limit and the next definition goes one past it.
    for (u32 i = 0; i < REGEX_MAX_REPEAT_DEPTH; ++i) ASSERT_TRUE(Define("x", "({x}|v)+"));
    ASSERT_TRUE(Define("", "y{x}"));
    EXPECT_NE(BuildOf(""), nullptr);
    ASSERT_TRUE(Define("x", "({x}|v)+"));
    ASSERT_TRUE(Define("", "y{x}"));
    EXPECT_EQ(BuildOf(""), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    // Repetitions side by side do not add up.
    std::string wide;
    // Three times the limit in number, but each of them is only one level deep.
    for (u32 i = 0; i < 3 * REGEX_MAX_REPEAT_DEPTH; ++i) wide.append("(ab)+");
    ASSERT_TRUE(Define("wide", wide));
    EXPECT_NE(BuildOf("wide"), nullptr);
}

TEST_F(RegexBuildTest, WithoutTheGraphClassNothingIsBuilt) {
    ASSERT_TRUE(Define("", "ab"));
    // Empties the slot that holds the graph class. The build is expected to give null without
    // reporting an error.
    engine_->services->slot[SLOT_STATE_GRAPH_CLASS].table = nullptr;
    EXPECT_EQ(BuildOf(""), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
    // Installing the compiler again fills the slot emptied above.
    ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
}

TEST_F(RegexBuildTest, EveryAllocationFailureOfABuildIsClean) {
    StoreGraph("G", GraphShape{3, 0, {2}, {{0, L(Sym('a')), 1}, {1, L(Sym('b')), 2}}, 1, 1});
    ASSERT_TRUE(Define("w", "(ab|c)+", 4));
    ASSERT_TRUE(Define("v", "{w}x|[^a]", -9));
    ASSERT_TRUE(Define("", "({w}|{v})+z|x({G}|.)*|{v}?", 0));
    RegexNode* node = static_cast<RegexNode*>(Value(""));
    Transcription t(engine_, dict_->alphabet, Ops());
    // Worked out before any failure is planned, so that the transcription's own allocations are
    // not hit.
    const GraphShape expected = t.Build(node);
    // Lets the first allocation fail, then the second, and so on, until a build gets through. The
    // same node is built each time, so a failed build has to leave the tree and its references fit
    // for the next try, and the final result is held against the expected shape.
    for (int64_t n = 1;; ++n) {
        qrtest::FailAllocationAt(n);
        StateGraph* g = RegexNode_classOf(node)->build(engine_, node, dict_->alphabet);
        // Read before the plan is cleared. The plan goes before the checks, so that their
        // allocations succeed.
        const int64_t attempts = qrtest::Host().attempts;
        qrtest::FailAllocationAt(0);
        if (g != nullptr) {
            EXPECT_EQ(ShapeOf(g), expected);
            StateGraph_destroy(engine_, g);
            // The successful build made fewer than n attempts, so the planned failure was never
            // reached. Otherwise a build would have gone on after a failed allocation.
            EXPECT_LT(attempts, n);
            break;
        }
        const std::vector<int32_t> errors = DrainErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], QR_ERR_OUT_OF_MEMORY);
    }
}

}  // namespace
