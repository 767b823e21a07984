// regex_parser.h - the regular-expression parser of the expression
// language: text to syntax tree (regex_parser.cc holds the grammar).
#ifndef QR_TOOLS_UNITFORGE_COMPILER_REGEX_PARSER_H
#define QR_TOOLS_UNITFORGE_COMPILER_REGEX_PARSER_H

#include "engine/core/engine.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/regex_node.h"

// Character classes of the language: the character map's special codes of
// the ASCII characters (CharMap_asciiSpecialCode); every other character has
// none (-1, read as the 16-bit value REGEX_TOKEN_NONE).
enum RegexToken : u32 {
    REGEX_TOKEN_STAR = 959,
    REGEX_TOKEN_PLUS = 960,
    REGEX_TOKEN_OPTIONAL = 961,
    REGEX_TOKEN_ALTERNATION = 962,
    REGEX_TOKEN_GROUP_OPEN = 963,
    REGEX_TOKEN_GROUP_CLOSE = 964,
    REGEX_TOKEN_ANY = 965,
    REGEX_TOKEN_SET_OPEN = 966,
    REGEX_TOKEN_SET_CLOSE = 967,
    REGEX_TOKEN_REF_OPEN = 968,
    REGEX_TOKEN_REF_CLOSE = 969,
    REGEX_TOKEN_ESCAPE = 970,
    REGEX_TOKEN_PERCENT = 971,
    REGEX_TOKEN_DOLLAR = 972,
    REGEX_TOKEN_CARET = 989,
    REGEX_TOKEN_DASH = 990,
    REGEX_TOKEN_HASH = 999,
    REGEX_TOKEN_DIGIT_BASE = 1000,  // '0'-'9': 1000-1009
    REGEX_TOKEN_UPPER_BASE = 1010,  // 'A'-'Z': 1010-1035
    REGEX_TOKEN_LOWER_BASE = 1036,  // 'a'-'z': 1036-1061
    REGEX_TOKEN_UNDERSCORE = 1062,
    REGEX_TOKEN_NAME_LAST = 1110,   // the highest class a name character may have
    REGEX_TOKEN_NONE = 0xFFFF,
};

// Parses the cursor's text from `position` into a tree, interning every
// character in the dictionary's alphabet. depth 0 reads to the end of the
// text; a depth above 0 reads a group's inside up to its ')'. Groups nest to
// any depth: they are kept on a stack in engine memory, not on the call
// stack. NULL on failure, with 11-16 pushed for the text (see the grammar),
// 7 when the alphabet is full, 1 for memory, or nothing for an empty text or
// an empty group. Every node made is destroyed again, except the cursor's
// embedded old node (selfObject), which is given back as it was.
RegexNode* RegexParser_parse(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor, int depth);

// Called after '[': a set node, or NULL.
RegexNode* RegexParser_parseSet(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor);

// Called after '{': a char node of a slot symbol, a reference node, the
// embedded old node, or NULL.
RegexNode* RegexParser_parseReference(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor);

// Reads the whole text from `position` as the parser does, without making
// nodes, and counts the references (not slot references) to the cursor's
// key. -1 after pushing 14 (a backslash that ends the text), 13 or 15 (a
// reference), or a trie failure. An unclosed set ends the scan silently (the
// parser reports it). The caller resets `position` afterwards.
i32 RegexParser_countSelfReferences(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor);

#endif  // QR_TOOLS_UNITFORGE_COMPILER_REGEX_PARSER_H
