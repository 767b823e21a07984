// regex_parser.cc - the regular-expression parser: one pass over the code
// points of a definition's text, with one code point of lookahead (and up
// to six more where a literal may join a combining sequence), building the
// syntax tree of regex_node.h.
//
// Grammar, over the classes of regex_parser.h:
//
//   regex   ::= alt                          the whole text; must give a node
//   group   ::= '(' alt ')'                  must give a node
//   alt     ::= branch ('|' branch)* '|'?    a trailing '|' (empty branch) is dropped
//   branch  ::= piece+
//   piece   ::= atom quant*                  quant applies to the atom with the
//   quant   ::= '*' | '+' | '?'                quantifiers already on it
//   atom    ::= group
//             | '.'                          any node (code 965, interned when built)
//             | '%' | '$'                    char nodes of the codes 971 and 972
//             | set | ref
//             | '\' cp                       literal of cp whatever its class
//             | '|' | '*' | '+' | '?'        literals, where the branch is still empty
//             | lit                          every other code point
//   set     ::= '[' '^'? item* ']'           '^' only first: negation
//   item    ::= '\' cp                       member cp (']' and '\' too)
//             | '-' bound                    range from the previous member, only right
//                                              after one and when bound is not ']'
//             | cp                           any other cp but ']' ('-' included)
//   bound   ::= cp                           taken raw: a '\' here is the bound itself
//   ref     ::= '{' '#' digit+ '}'           slot symbol 1111 + n, n 0-8
//             | '{' digit+ '}'               the entry of the decimal key (modulo 2^32)
//             | '{' name '}'                 the entry of the name's trie node
//             | '{' '}'                      no key: always an invalid reference
//   name    ::= (letter | '_') (letter | digit | '_')*
//
// Literals: at a literal the code points from there on go to the character
// map, which joins the longest sequence it knows (1 to 5 points) into one
// code; the joined points are consumed. Inside sets every point is mapped
// alone. A range maps every point between its bounds (in either order, walked
// upwards) other than the first bound; points without a code are skipped.
//
// Tree shape: the atoms of a branch fold into one concatenation and the
// branches into one alternation, appending to an existing node of that kind.
// A group's result folds the same way when it comes first, so `(ab)c` is one
// concatenation of three and `(a|b)|c` one alternation of three, while
// `a(bc)` and `a|(b|c)` keep the inner node. Within a concatenation,
// consecutive char nodes that no quantifier applies to one by one are one
// run (RegexStringNode): `abc*d` is the concatenation of the run ab, star(c)
// and d, and `(ab)c` the run abc. A run builds exactly what the
// concatenation of its char nodes builds; it only keeps a string list's
// words at two bytes a character. The parse state of a group level
// is four node slots: `alternatives`, `sequence` (the current branch),
// `last` (the branch's last atom, kept apart so that a quantifier still
// applies to it alone) and `atom` (the atom being placed).
//
// Groups nest to any depth: each open group pushes a frame of four slots on
// a stack in engine memory, so nesting costs no call stack.
//
// Errors: 11 for ')' without '(' or the end inside a group; 12 for the end
// inside a set; 13 for the end inside a reference; 14 for a trailing
// backslash (outside a set, or anywhere in the self-reference pre-scan) and
// for an escaped set member with nothing after it; 15 for a literal or
// member without a character code and for a character that fits neither a
// slot number nor a name in a reference; 16 for a reference to a key without
// an entry and for a slot number of 9 or more or without digits. An empty
// text or an empty group fails with no code.
#include "tools/unitforge/compiler/regex_parser.h"

#include "engine/core/char_map.h"
#include "engine/core/symbol_set.h"

namespace {

// ---- Reading ------------------------------------------------------------------------

struct Reader {
    EngineHandle* engine;
    RegexDict* dict;
    RegexCursor* cursor;
    const CharMapOps* chars;

    bool next(u32* point) { return RegexCursor_next(engine, cursor, point); }
    // The class of a code point as a 16-bit value (no class: REGEX_TOKEN_NONE).
    u32 classOf(u32 point) const {
        return static_cast<u16>(chars->asciiSpecialCode(engine, point));
    }
    bool fail(i32 code) const {
        RecordError(engine, code);
        return false;
    }
    // The symbol id of a code in the dictionary's alphabet; -1 when the
    // alphabet is full (7) or memory fails (1).
    i32 intern(u16 code) const {
        return SymbolSetService(engine)->intern(engine, dict->alphabet, code);
    }
    RegexNode* charNode(u16 code) const {
        const i32 id = intern(code);
        if (id < 0) return nullptr;
        return RegexNode_createChar(engine, static_cast<u16>(id));
    }
    // The code of one point mapped alone.
    u16 codeAlone(u32 point) const {
        u16 code = CHAR_MAP_NO_CODE;
        chars->unicodeToCode(engine, &point, 1, &code);
        return code;
    }
};

Reader MakeReader(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor) {
    return Reader{engine, dict, cursor, CharMapService(engine)};
}

bool IsDigit(u32 cls) { return cls >= REGEX_TOKEN_DIGIT_BASE && cls <= REGEX_TOKEN_DIGIT_BASE + 9; }

// A literal that starts with `first` (already read): the longest sequence
// the character map joins from it, the joined points consumed; its symbol
// id in *symbol. False with error 15 (no code) or the alphabet's error.
bool Literal(Reader& in, u32 first, u16* symbol) {
    u32 points[CHAR_MAP_LOOKUP_POINTS];
    const u8* after[CHAR_MAP_LOOKUP_POINTS];
    points[0] = first;
    after[0] = in.cursor->position;
    u32 n = 1;
    // With the engine's own lookup, the points after the first matter only
    // when the first point's list of sequences goes on with the second (as
    // the lookup reads them): most literals need one point of lookahead,
    // not six.
    if (in.next(&points[1])) {
        after[1] = in.cursor->position;
        n = 2;
        bool goesOn = true;
        if (in.chars->unicodeToCode == CharMap_unicodeToCode) {
            const u32 folded = CharMap_foldPrivate(first);
            const UnicodeToCodeCombiningPage* page =
                CharMap_combiningPage(CharMap_unicodeTable(in.engine), folded);
            goesOn = page != nullptr &&
                     CharMap_findStep(page, folded & 0xFF, points[1], folded & 0xFF) != nullptr;
        }
        while (goesOn && n < CHAR_MAP_LOOKUP_POINTS && in.next(&points[n])) {
            after[n] = in.cursor->position;
            ++n;
        }
    }
    u16 code = CHAR_MAP_NO_CODE;
    u32 used = in.chars->unicodeToCode(in.engine, points, n, &code);
    if (used < 1 || used > n) used = 1;
    in.cursor->position = after[used - 1];
    if (code == CHAR_MAP_NO_CODE) return in.fail(QR_ERR_REGEX_INVALID_CHARACTER);
    const i32 id = in.intern(code);
    if (id < 0) return false;
    *symbol = static_cast<u16>(id);
    return true;
}

// ---- Sets -------------------------------------------------------------------------------

enum class SetEnd { closed, unclosed, failed };

// Adds one member point, mapped alone.
bool AddMember(Reader& in, RegexSetNode* set, u32 point) {
    const u16 code = in.codeAlone(point);
    if (code == CHAR_MAP_NO_CODE) return in.fail(QR_ERR_REGEX_INVALID_CHARACTER);
    const i32 id = in.intern(code);
    if (id < 0) return false;
    return RegexSetNode_addSymbol(in.engine, set, static_cast<u16>(id));
}

// Adds every point of a range but `first` (a member already). Only points
// that can have a code are looked at: the pages of the Unicode-to-code
// table, with plane 15 folded onto the basic plane's private block, so a
// range up to the top of the code space costs what the table holds.
bool AddRange(Reader& in, RegexSetNode* set, u32 first, u32 bound) {
    const CharMapUnicodeTable table = CharMap_unicodeTable(in.engine);
    u64 lo = first < bound ? first : bound;
    u64 hi = first < bound ? bound : first;
    const u64 tablePoints = static_cast<u64>(table.count) * CHAR_MAP_ENTRIES_PER_PAGE;
    const u64 top = tablePoints > 0x100000 ? tablePoints - 1 : 0xFFFFF;
    if (hi > top) hi = top;
    for (u64 point = lo; point <= hi;) {
        const u32 p = static_cast<u32>(point);
        if (table.page(CharMap_foldPrivate(p)) == nullptr) {
            point = (point | 0xFF) + 1;  // a page without codes
            continue;
        }
        if (p != first) {
            const u16 code = in.codeAlone(p);
            if (code != CHAR_MAP_NO_CODE) {
                const i32 id = in.intern(code);
                if (id < 0) return false;
                if (!RegexSetNode_addSymbol(in.engine, set, static_cast<u16>(id))) return false;
            }
        }
        ++point;
    }
    return true;
}

// Reads a set after its '['. With a set node, members are added and every
// end of text inside the set is an error; without one (the pre-scan) the set
// is only passed over, an unclosed set ends quietly, and only an escaping
// backslash that ends the text is an error (14).
SetEnd WalkSet(Reader& in, RegexSetNode* set) {
    const bool scan = set == nullptr;
    auto endInside = [&](i32 code) {
        if (scan) return SetEnd::unclosed;
        in.fail(code);
        return SetEnd::failed;
    };
    u32 c = 0;
    if (!in.next(&c)) return endInside(QR_ERR_REGEX_UNMATCHED_SET);
    if (in.classOf(c) == REGEX_TOKEN_CARET) {
        if (!scan) set->negated = 1;
        if (!in.next(&c)) return endInside(QR_ERR_REGEX_UNMATCHED_SET);
    }
    bool havePrevious = false;
    u32 previous = 0;
    for (;;) {
        const u32 cls = in.classOf(c);
        if (cls == REGEX_TOKEN_SET_CLOSE) return SetEnd::closed;
        u32 n = 0;
        if (!in.next(&n)) {
            if (scan && cls == REGEX_TOKEN_ESCAPE) {
                in.fail(QR_ERR_REGEX_TRAILING_ESCAPE);
                return SetEnd::failed;
            }
            return endInside(QR_ERR_REGEX_UNMATCHED_SET);
        }
        if (cls == REGEX_TOKEN_ESCAPE) {
            const u32 escaped = n;
            if (!in.next(&n)) return endInside(QR_ERR_REGEX_TRAILING_ESCAPE);
            if (!scan && !AddMember(in, set, escaped)) return SetEnd::failed;
            previous = escaped;
            havePrevious = true;
        } else if (cls == REGEX_TOKEN_DASH && havePrevious &&
                   in.classOf(n) != REGEX_TOKEN_SET_CLOSE) {
            const u32 bound = n;
            if (!in.next(&n)) return endInside(QR_ERR_REGEX_UNMATCHED_SET);
            if (!scan && !AddRange(in, set, previous, bound)) return SetEnd::failed;
            havePrevious = false;
        } else {
            if (!scan && !AddMember(in, set, c)) return SetEnd::failed;
            previous = c;
            havePrevious = true;
        }
        c = n;
    }
}

// ---- References ------------------------------------------------------------------------

struct Reference {
    bool slot;   // {#n}
    u32 number;  // the slot number, 9 standing for any of 9 or more
    u32 digits;  // digits of a slot number
    u32 key;     // the key of a name (REGEX_KEY_NONE for {})
};

// Reads a reference after its '{' up to its '}'. Identifier characters walk
// the trie as they come, so a name makes its nodes even when it fails.
bool ReadReference(Reader& in, Reference* ref) {
    *ref = Reference{false, 0, 0, REGEX_KEY_NONE};
    u32 point = 0;
    if (!in.next(&point)) return in.fail(QR_ERR_REGEX_UNMATCHED_REFERENCE);
    u32 cls = in.classOf(point);
    if (cls == REGEX_TOKEN_HASH) {
        ref->slot = true;
        for (;;) {
            if (!in.next(&point)) return in.fail(QR_ERR_REGEX_UNMATCHED_REFERENCE);
            cls = in.classOf(point);
            if (cls == REGEX_TOKEN_REF_CLOSE) return true;
            if (!IsDigit(cls)) return in.fail(QR_ERR_REGEX_INVALID_CHARACTER);
            // Saturates at 9: every slot number from 9 on is refused alike.
            const u32 grown = ref->number * 10 + (cls - REGEX_TOKEN_DIGIT_BASE);
            ref->number = grown < REGEX_SLOT_COUNT ? grown : REGEX_SLOT_COUNT;
            ++ref->digits;
        }
    }
    if (cls == REGEX_TOKEN_REF_CLOSE) return true;  // {}: no key
    const bool number = cls < REGEX_TOKEN_UPPER_BASE;
    u32 key = 0;
    for (;;) {
        if (number) {
            if (!IsDigit(cls)) return in.fail(QR_ERR_REGEX_INVALID_CHARACTER);
            key = key * 10u + (cls - REGEX_TOKEN_DIGIT_BASE);  // modulo 2^32
        } else {
            if (cls < REGEX_TOKEN_DIGIT_BASE || cls > REGEX_TOKEN_NAME_LAST) {
                return in.fail(QR_ERR_REGEX_INVALID_CHARACTER);
            }
            const u8 label = static_cast<u8>(cls - REGEX_TOKEN_DIGIT_BASE);
            key = NameTrie_walk(in.engine, in.dict->trie, key, &label, &label + 1, 0);
            if (key == NAME_TRIE_NIL) return false;
        }
        if (!in.next(&point)) return in.fail(QR_ERR_REGEX_UNMATCHED_REFERENCE);
        cls = in.classOf(point);
        if (cls == REGEX_TOKEN_REF_CLOSE) break;
    }
    ref->key = key;
    return true;
}

RegexNode* ResolveReference(Reader& in, const Reference& ref) {
    RegexCursor* cursor = in.cursor;
    if (ref.slot) {
        if (ref.digits == 0 || ref.number >= REGEX_SLOT_COUNT) {
            in.fail(QR_ERR_REGEX_INVALID_REFERENCE);
            return nullptr;
        }
        return in.charNode(static_cast<u16>(REGEX_CODE_SLOT_BASE + ref.number));
    }
    if (ref.key == cursor->key && cursor->selfObject != nullptr) {
        if (cursor->selfUsed != 0) {
            // The pre-scan counted one self-reference; a second one cannot
            // embed the same node twice.
            in.fail(QR_ERR_INTERNAL);
            return nullptr;
        }
        cursor->selfUsed = 1;
        return static_cast<RegexNode*>(cursor->selfObject);
    }
    EntryHolder* holder = RegexDict_lookup(in.engine, in.dict, ref.key);
    if (holder == nullptr) {
        in.fail(QR_ERR_REGEX_INVALID_REFERENCE);
        return nullptr;
    }
    return RegexNode_createRef(in.engine, holder);
}

// ---- The parse of one group level ---------------------------------------------------------

struct Frame {
    RegexNode* alternatives;
    RegexNode* sequence;
    RegexNode* last;
    RegexNode* atom;
    // The last element of `sequence` when it is a char node or a run made
    // by this parse (never the embedded old node), else NULL: the next
    // plain literal folded into the sequence joins it into one run. Not an
    // owner: the node belongs to `sequence`.
    RegexNode* run;
};

constexpr Frame kEmptyFrame = {nullptr, nullptr, nullptr, nullptr, nullptr};

// The open groups: the innermost is frames[count - 1]. The first few frames
// sit in the parser itself; deeper nesting grows an array in engine memory.
struct FrameStack {
    static constexpr u32 kInline = 8;
    Frame inlineFrames[kInline];
    Frame* frames;
    u32 count;
    u32 capacity;
};

bool PushFrame(EngineHandle* engine, FrameStack* stack) {
    if (stack->count == stack->capacity) {
        const u64 capacity = static_cast<u64>(stack->capacity) * 2;
        const u64 bytes = capacity * sizeof(Frame);
        if (bytes > UINT32_MAX) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return false;
        }
        const bool onHeap = stack->frames != stack->inlineFrames;
        void* grown = Mem(engine)->realloc(engine, onHeap ? stack->frames : nullptr,
                                           static_cast<u32>(bytes), 0, 0);
        if (grown == nullptr) return false;
        Frame* frames = static_cast<Frame*>(grown);
        if (!onHeap) {
            for (u32 i = 0; i < stack->count; ++i) frames[i] = stack->inlineFrames[i];
        }
        stack->frames = frames;
        stack->capacity = static_cast<u32>(capacity);
    }
    stack->frames[stack->count++] = kEmptyFrame;
    return true;
}

bool IsPlainChar(const RegexNode* node) {
    return node != nullptr && Object_classOf(node) == &kRegexCharNodeClass.cls;
}
bool IsRun(const RegexNode* node) {
    return node != nullptr && Object_classOf(node) == &kRegexStringNodeClass.cls;
}

// Folds the symbol of the char node c into f.run, which must be set: a run
// grows by it, a char node becomes a run of both in its place in the
// sequence. c itself is left to the caller. On failure nothing changed.
bool JoinRun(EngineHandle* engine, Frame& f, const RegexCharNode* c) {
    if (IsRun(f.run)) return RegexStringNode_append(engine, static_cast<RegexStringNode*>(f.run), c->symbol);
    RegexNode* run =
        RegexNode_createString(engine, static_cast<const RegexCharNode*>(f.run)->symbol, c->symbol);
    if (run == nullptr) return false;
    if (f.sequence == f.run) {
        f.sequence = run;
    } else {  // the last child of the sequence's concatenation
        RegexListNode* list = static_cast<RegexListNode*>(f.sequence);
        list->children[list->count - 1] = run;
    }
    RegexNode_destroyTree(engine, f.run);
    f.run = run;
    return true;
}

// Whether the last atom is a char node that joins the sequence's run when
// it is folded in.
bool JoinsRun(const Frame& f, const void* self) {
    return f.run != nullptr && f.last != self && IsPlainChar(f.last);
}

// Folds `last` into `sequence`: a char node after a run or char node of
// this parse joins it into a run; anything else is appended to a
// concatenation, else a new concatenation of the two is made. On failure
// both stay in their slots.
bool FoldLast(EngineHandle* engine, Frame& f, const void* self) {
    if (f.last == nullptr) return true;
    if (JoinsRun(f, self)) {
        if (!JoinRun(engine, f, static_cast<RegexCharNode*>(f.last))) return false;
        RegexNode_destroyTree(engine, f.last);
        f.last = nullptr;
        return true;
    }
    if (RegexNode_isKind(engine, f.sequence, SLOT_REGEX_CONCAT_CLASS)) {
        if (!RegexListNode_append(engine, static_cast<RegexListNode*>(f.sequence), f.last)) {
            return false;
        }
    } else {
        RegexNode* concat = RegexNode_createList(engine, SLOT_REGEX_CONCAT_CLASS, f.sequence, f.last);
        if (concat == nullptr) return false;
        f.sequence = concat;
    }
    f.run = f.last != self && IsPlainChar(f.last) ? f.last : nullptr;
    f.last = nullptr;
    return true;
}

// Folds `sequence` (set) into `alternatives` likewise.
bool FoldSequence(EngineHandle* engine, Frame& f) {
    if (f.alternatives == nullptr) {
        f.alternatives = f.sequence;
    } else if (RegexNode_isKind(engine, f.alternatives, SLOT_REGEX_ALT_CLASS)) {
        if (!RegexListNode_append(engine, static_cast<RegexListNode*>(f.alternatives), f.sequence)) {
            return false;
        }
    } else {
        RegexNode* alt =
            RegexNode_createList(engine, SLOT_REGEX_ALT_CLASS, f.alternatives, f.sequence);
        if (alt == nullptr) return false;
        f.alternatives = alt;
    }
    f.sequence = nullptr;
    f.run = nullptr;
    return true;
}

// The result of a group level: true with *result (NULL for an empty one)
// and the frame emptied, or false with the nodes left in the frame.
bool Finish(EngineHandle* engine, Frame& f, const void* self, RegexNode** result) {
    if (!FoldLast(engine, f, self)) return false;
    if (f.sequence != nullptr && f.alternatives != nullptr && !FoldSequence(engine, f)) return false;
    *result = f.sequence != nullptr ? f.sequence : f.alternatives;
    f = kEmptyFrame;
    return true;
}

// Puts the atom into the branch: the first atom becomes the sequence (and
// its run, when it is a char node or run of this parse, a group's too), a
// later one the last atom after the previous last was folded in.
bool Place(EngineHandle* engine, Frame& f, const void* self) {
    if (f.sequence == nullptr) {
        f.sequence = f.atom;
        f.run = f.atom != self && (IsPlainChar(f.atom) || IsRun(f.atom)) ? f.atom : nullptr;
    } else {
        if (!FoldLast(engine, f, self)) return false;
        f.last = f.atom;
    }
    f.atom = nullptr;
    return true;
}

ServiceSlot QuantifierSlot(u32 cls) {
    if (cls == REGEX_TOKEN_STAR) return SLOT_REGEX_STAR_CLASS;
    if (cls == REGEX_TOKEN_PLUS) return SLOT_REGEX_PLUS_CLASS;
    return SLOT_REGEX_OPTIONAL_CLASS;
}

// Destroys every node of the open groups but the embedded old node, which
// gets back the children it had.
void Abandon(EngineHandle* engine, RegexCursor* cursor, FrameStack* stack) {
    RegexNode* keep = static_cast<RegexNode*>(cursor->selfObject);
    for (u32 i = 0; i < stack->count; ++i) {
        Frame& f = stack->frames[i];
        RegexNode* const held[] = {f.alternatives, f.sequence, f.last, f.atom};
        for (RegexNode* node : held) {
            RegexNode_destroyTreeExcept(engine, node, keep, cursor->selfKeepCount);
        }
        f = kEmptyFrame;
    }
}

// The parse loop. Returns true with *result (NULL: an empty text or group,
// no code pushed) or false after a failure; the frames still hold what was
// made.
bool ParseLoop(Reader& in, FrameStack* stack, int depth, RegexNode** result) {
    EngineHandle* engine = in.engine;
    const void* self = in.cursor->selfObject;
    *result = nullptr;
    for (;;) {
        Frame& f = stack->frames[stack->count - 1];
        const bool outermost = stack->count == 1;
        u32 point = 0;
        if (!in.next(&point)) {
            if (!outermost || depth > 0) return in.fail(QR_ERR_REGEX_UNBALANCED_GROUP);
            return Finish(engine, f, self, result);
        }
        const u32 cls = in.classOf(point);
        bool literal = false;
        switch (cls) {
            case REGEX_TOKEN_STAR:
            case REGEX_TOKEN_PLUS:
            case REGEX_TOKEN_OPTIONAL: {
                RegexNode** operand = f.last != nullptr ? &f.last
                                      : f.sequence != nullptr ? &f.sequence
                                                              : nullptr;
                if (operand == nullptr) {  // nothing to repeat yet: a literal
                    literal = true;
                    break;
                }
                RegexNode* quantified = RegexNode_createUnary(engine, QuantifierSlot(cls), *operand);
                if (quantified == nullptr) return false;
                if (operand == &f.sequence) f.run = nullptr;
                *operand = quantified;
                continue;
            }
            case REGEX_TOKEN_ALTERNATION:
                if (f.sequence == nullptr) {  // an empty branch: a literal
                    literal = true;
                    break;
                }
                if (!FoldLast(engine, f, self) || !FoldSequence(engine, f)) return false;
                continue;
            case REGEX_TOKEN_GROUP_OPEN:
                if (!PushFrame(engine, stack)) return false;
                continue;
            case REGEX_TOKEN_GROUP_CLOSE: {
                if (outermost && depth == 0) return in.fail(QR_ERR_REGEX_UNBALANCED_GROUP);
                RegexNode* group = nullptr;
                if (!Finish(engine, f, self, &group)) return false;
                if (outermost) {  // the group this call was asked to read
                    *result = group;
                    return true;
                }
                --stack->count;
                if (group == nullptr) return false;  // an empty group: no code
                stack->frames[stack->count - 1].atom = group;
                break;
            }
            case REGEX_TOKEN_ANY:
                f.atom = RegexNode_createAny(engine);
                if (f.atom == nullptr) return false;
                break;
            case REGEX_TOKEN_SET_OPEN:
                f.atom = RegexParser_parseSet(engine, in.dict, in.cursor);
                if (f.atom == nullptr) return false;
                break;
            case REGEX_TOKEN_REF_OPEN:
                f.atom = RegexParser_parseReference(engine, in.dict, in.cursor);
                if (f.atom == nullptr) return false;
                break;
            case REGEX_TOKEN_ESCAPE:
                if (!in.next(&point)) return in.fail(QR_ERR_REGEX_TRAILING_ESCAPE);
                literal = true;
                break;
            case REGEX_TOKEN_PERCENT:
            case REGEX_TOKEN_DOLLAR:
                f.atom = in.charNode(cls == REGEX_TOKEN_PERCENT ? REGEX_CODE_PERCENT
                                                                : REGEX_CODE_DOLLAR);
                if (f.atom == nullptr) return false;
                break;
            default:
                literal = true;
                break;
        }
        Frame& top = stack->frames[stack->count - 1];
        if (literal) {
            u16 symbol = 0;
            if (!Literal(in, point, &symbol)) return false;
            if (top.last != nullptr && JoinsRun(top, self)) {
                // The last char node joins the run, and its node serves
                // again as the last atom, now this literal.
                if (!JoinRun(engine, top, static_cast<RegexCharNode*>(top.last))) return false;
                static_cast<RegexCharNode*>(top.last)->symbol = symbol;
                continue;
            }
            top.atom = RegexNode_createChar(engine, symbol);
            if (top.atom == nullptr) return false;
        }
        if (!Place(engine, top, self)) return false;
    }
}

}  // namespace

RegexNode* RegexParser_parse(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor, int depth) {
    Reader in = MakeReader(engine, dict, cursor);
    FrameStack stack;
    stack.frames = stack.inlineFrames;
    stack.count = 0;
    stack.capacity = FrameStack::kInline;
    PushFrame(engine, &stack);  // in the inline frames: cannot fail
    RegexNode* result = nullptr;
    if (!ParseLoop(in, &stack, depth, &result)) {
        Abandon(engine, cursor, &stack);
        result = nullptr;
    }
    if (stack.frames != stack.inlineFrames) Mem(engine)->free(engine, stack.frames);
    return result;
}

RegexNode* RegexParser_parseSet(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor) {
    Reader in = MakeReader(engine, dict, cursor);
    RegexNode* set = RegexNode_createSet(engine);
    if (set == nullptr) return nullptr;
    if (WalkSet(in, static_cast<RegexSetNode*>(set)) != SetEnd::closed) {
        RegexNode_destroyTree(engine, set);
        return nullptr;
    }
    return set;
}

RegexNode* RegexParser_parseReference(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor) {
    Reader in = MakeReader(engine, dict, cursor);
    Reference ref;
    if (!ReadReference(in, &ref)) return nullptr;
    return ResolveReference(in, ref);
}

i32 RegexParser_countSelfReferences(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor) {
    Reader in = MakeReader(engine, dict, cursor);
    i32 count = 0;
    u32 point = 0;
    while (in.next(&point)) {
        switch (in.classOf(point)) {
            case REGEX_TOKEN_ESCAPE:
                if (!in.next(&point)) {
                    in.fail(QR_ERR_REGEX_TRAILING_ESCAPE);
                    return -1;
                }
                break;
            case REGEX_TOKEN_SET_OPEN: {
                const SetEnd end = WalkSet(in, nullptr);
                if (end == SetEnd::failed) return -1;
                if (end == SetEnd::unclosed) return count;
                break;
            }
            case REGEX_TOKEN_REF_OPEN: {
                Reference ref;
                if (!ReadReference(in, &ref)) return -1;
                if (!ref.slot && ref.key == cursor->key && count < INT32_MAX) ++count;
                break;
            }
            default:
                break;
        }
    }
    return count;
}
