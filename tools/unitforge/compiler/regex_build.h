// regex_build.h - the three build methods that every concrete node class
// has (regex_build.cc). They act on a node by its class.
#ifndef QR_TOOLS_UNITFORGE_COMPILER_REGEX_BUILD_H
#define QR_TOOLS_UNITFORGE_COMPILER_REGEX_BUILD_H

#include "tools/unitforge/compiler/regex_node.h"

// Repetitions of alternations and sequences nest at most this deep in one
// build (through groups and references alike).
constexpr unsigned REGEX_MAX_REPEAT_DEPTH = 100;

// A new graph for the node's language whose start is state 0, or NULL: 1
// for memory, 7 when the alphabet is full (an any node interns its code), a
// graph would need more arcs than an arc list can hold, or repetitions nest
// deeper than REGEX_MAX_REPEAT_DEPTH, 5 for an imported
// graph that cannot be spliced, nothing when the StateGraph class is
// missing. Building can change the tree in one way only: a reference to a
// value that two or more references share replaces that value by its graph.
StateGraph* RegexNode_build(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet);

// Adds to `graph`, from every state of `entries`, paths that spell the
// node's language (unsorted appends), and puts the states where they end
// into `exits`. False on failure; the graph keeps what was added.
bool RegexNode_buildFrom(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet,
                         StateGraph* graph, StateSet* entries, StateSet* exits);

// The same for one or more repetitions of the node: from every exit the call
// adds, the arcs it added from the entries are repeated.
bool RegexNode_buildRepeated(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet,
                             StateGraph* graph, StateSet* entries, StateSet* exits);

#endif  // QR_TOOLS_UNITFORGE_COMPILER_REGEX_BUILD_H
