// regex_fixture.h - what the expression tests share: a fixture with the
// compiler installed and one expression dictionary, definitions from UTF-8
// or UTF-32 text, a readable dump of a syntax tree, and the built graph of
// an entry.
#ifndef QR_TESTS_TOOLS_UNITFORGE_COMPILER_REGEX_FIXTURE_H
#define QR_TESTS_TOOLS_UNITFORGE_COMPILER_REGEX_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/char_map.h"
#include "tests/tools/unitforge/compiler/graph_fixture.h"
#include "tools/unitforge/compiler/regex_build.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/regex_node.h"

namespace qrtest {

// The fixture wraps one dictionary, dict_, in short helpers that take names and texts as strings.
// Definitions go through DefineUnits, which fills a record and calls the dictionary's define
// method. Inspection runs the other way: a name becomes a key, the key a holder, the holder a
// value, and the value a dumped tree or a built graph. Symbols are ids in the alphabet of dict_,
// so a tree can be dumped or built only while the dictionary that made it is current. Holders and
// nodes obtained here are borrowed and do not outlive a reset.
class RegexTest : public GraphTest {
protected:
    // The base comes first because creating the dictionary needs its engine.
    void SetUp() override {
        GraphTest::SetUp();
        dict_ = NewDict();
        ASSERT_NE(dict_, nullptr);
    }
    void TearDown() override {
        // A test that stopped early may have left a failure armed, so it is switched off before
        // anything is torn down. The dictionary goes before the base, whose engine is needed to
        // destroy it.
        FailAllocationAt(0);
        Objects()->destroy(engine_, dict_);
        dict_ = nullptr;
        GraphTest::TearDown();
    }

    const ObjectOps* Objects() { return Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL); }

    // The caller owns the result. It is null when an allocation fails during construction, which
    // the failure tests rely on.
    RegexDict* NewDict() {
        return static_cast<RegexDict*>(Objects()->createWithBytes(
            engine_, Service<ClassDescriptor>(engine_, SLOT_REGEX_DICT_CLASS), nullptr, 0));
    }
    // Replaces the fixture's dictionary by a fresh one.
    void ResetDict() {
        // dict_ may be null here, as after a test that has destroyed the dictionary itself. The
        // assertion below leaves this helper alone, so the calling test runs on after a failure.
        Objects()->destroy(engine_, dict_);
        dict_ = NewDict();
        ASSERT_NE(dict_, nullptr);
    }

    // Defines name = text (UTF-8) through the dictionary's define method.
    bool Define(const std::string& name, const std::string& text, i8 frequency = 0) {
        // An empty name arrives as a begin equal to its end and not as NULL; the dictionary takes
        // it for the main expression.
        return DefineUnits(3, 0, name.data(), name.data() + name.size(), text.data(),
                           text.data() + text.size(), frequency);
    }
    // The same with the text in 32-bit units (any value, also beyond Unicode).
    bool Define32(const std::string& name, const std::vector<u32>& text, i8 frequency = 0) {
        // The name is widened byte by byte, so it should be plain ASCII: "r" becomes the single
        // unit 0x72.
        const std::vector<u32> units(name.begin(), name.end());
        return DefineUnits(2, 1, units.data(), units.data() + units.size(), text.data(),
                           text.data() + text.size(), frequency);
    }
    bool DefineUnits(u32 encoding, u32 valueWidth, const void* nameBegin, const void* nameEnd,
                     const void* textBegin, const void* textEnd, i8 frequency) {
        // The end pointers lie one past the last unit, and they may equal the begin. A frequency
        // of 0 puts no weight node around the tree.
        RegexDefineRecord r{};
        r.mode = 1;
        r.valueWidth = valueWidth;
        r.encoding = encoding;
        r.nameBegin = nameBegin;
        r.nameEnd = nameEnd;
        r.textBegin = textBegin;
        r.textEnd = textEnd;
        r.frequency = frequency;
        return RegexDictService(engine_)->define(engine_, dict_, &r);
    }
    // The key of a name, by the dictionary's rule.
    u32 Key(const std::string& name) {
        // Looking up an identifier is not read-only: characters not yet in the trie get nodes, so
        // a call for a new name can shift the keys of names first seen later. Holder, Value and
        // DumpOf share this effect.
        RegexCursor c{};
        c.encoding = 3;
        c.begin = reinterpret_cast<const u8*>(name.data());
        c.end = c.begin + name.size();
        // A null position stands for a missing name, which gives the key of the main expression.
        c.position = name.empty() ? nullptr : c.begin;
        u32 key = REGEX_KEY_NONE;
        EXPECT_TRUE(RegexDict_nameKey(engine_, dict_, &c, &key)) << name;
        return key;
    }
    EntryHolder* Holder(const std::string& name) {
        // The lookup adds no reference to the holder, so tests can compare its count directly. The
        // result is null for a name without an entry.
        return RegexDictService(engine_)->lookup(engine_, dict_, Key(name));
    }
    void* Value(const std::string& name) {
        EntryHolder* h = Holder(name);
        return h != nullptr ? h->value : nullptr;
    }

    // A symbol's text: the character, or <code> for special codes.
    std::string SymbolText(u16 id) {
        std::string out;
        // An id outside the alphabet is printed as <?7> instead of being used as an index.
        if (id >= dict_->alphabet->count) return out.append("<?").append(std::to_string(id)).append(">");
        const u16 code = dict_->alphabet->codes[id];
        char buf[64];
        const i32 n = CharMap_isSpecialCode(engine_, code) ? -1 : CharMap_codeToUtf8(engine_, code, buf, sizeof buf);
        if (n < 0) return out.append("<").append(std::to_string(code)).append(">");
        return out.append(buf, static_cast<size_t>(n));
    }

    // The tree as text: a, ANY, [ab] (members in text order), not[a], ref,
    // star(x), plus(x), opt(x), w5(x), alt(x,y), cat(x,y), str(a,b) (a run
    // of literals).
    std::string Dump(const void* object) {
        std::string out;
        DumpInto(object, out);
        return out;
    }
    // The recursion goes as deep as the tree, so trees nested hundreds of thousands of levels deep
    // should not be dumped.
    void DumpInto(const void* object, std::string& out) {
        if (object == nullptr) {
            out.append("null");
            return;
        }
        const ClassDescriptor* cls = Object_classOf(object);
        const RegexNode* node = static_cast<const RegexNode*>(object);
        if (cls == &kRegexAnyNodeClass.cls) {
            out.append("ANY");
        } else if (cls == &kRegexCharNodeClass.cls) {
            out.append(SymbolText(static_cast<const RegexCharNode*>(node)->symbol));
        } else if (cls == &kRegexSetNodeClass.cls) {
            const RegexSetNode* set = static_cast<const RegexSetNode*>(node);
            std::vector<std::string> members;
            for (u16 i = 0; i < set->count; ++i) members.push_back(SymbolText(set->symbols[i]));
            // Symbol ids follow the order in which characters were first interned, so sorting by
            // text makes the dump independent of it: [c-a] and [a-c] both give [abc].
            std::sort(members.begin(), members.end());
            out.append(set->negated ? "not[" : "[");
            for (const std::string& m : members) out.append(m);
            out.append("]");
        } else if (cls == &kRegexRefNodeClass.cls) {
            // The dump does not follow the reference, so expected texts stay the same whatever the
            // holder contains. Tests that care compare the holder itself.
            out.append("ref");
        } else if (cls == &kRegexWeightedNodeClass.cls) {
            const RegexWeightedNode* w = static_cast<const RegexWeightedNode*>(node);
            out.append("w").append(std::to_string(w->frequency)).append("(");
            DumpInto(w->child, out);
            out.append(")");
        } else if (cls == &kRegexStarNodeClass.cls || cls == &kRegexPlusNodeClass.cls ||
                   cls == &kRegexOptionalNodeClass.cls) {
            out.append(cls == &kRegexStarNodeClass.cls   ? "star("
                       : cls == &kRegexPlusNodeClass.cls ? "plus("
                                                         : "opt(");
            DumpInto(static_cast<const RegexUnaryNode*>(node)->child, out);
            out.append(")");
        } else if (cls == &kRegexStringNodeClass.cls) {
            const RegexStringNode* run = static_cast<const RegexStringNode*>(node);
            out.append("str(");
            for (u32 i = 0; i < run->count; ++i) {
                if (i > 0) out.append(",");
                out.append(SymbolText(run->symbols[i]));
            }
            out.append(")");
        } else if (cls == &kRegexAltNodeClass.cls || cls == &kRegexConcatNodeClass.cls) {
            const RegexListNode* list = static_cast<const RegexListNode*>(node);
            out.append(cls == &kRegexAltNodeClass.cls ? "alt(" : "cat(");
            for (u32 i = 0; i < list->count; ++i) {
                if (i > 0) out.append(",");
                DumpInto(list->children[i], out);
            }
            out.append(")");
        } else if (Object_isKindOf(engine_, object, &kStateGraphClass.cls)) {
            out.append("graph");
        } else {
            out.append("?");
        }
    }
    std::string DumpOf(const std::string& name) { return Dump(Value(name)); }

    // The graph the entry's value builds (kept by the fixture).
    StateGraph* BuildOf(const std::string& name) {
        void* value = Value(name);
        EXPECT_NE(value, nullptr) << name;
        // An entry can also hold a finished state graph, which is no syntax node and has nothing
        // to build. The result is null then, without a failed expectation, unlike for a missing
        // entry.
        if (value == nullptr || !RegexNode_isNode(engine_, value)) return nullptr;
        RegexNode* node = static_cast<RegexNode*>(value);
        return Keep(RegexNode_classOf(node)->build(engine_, node, dict_->alphabet));
    }

    // The symbol id of a character (interned when new).
    u16 Sym(char32_t ch) {
        // Asking for a character that is not in the alphabet yet adds it, so a test that checks
        // the symbol count should read it first.
        u32 point = ch;
        u16 code = CHAR_MAP_NO_CODE;
        CharMap_unicodeToCode(engine_, &point, 1, &code);
        return static_cast<u16>(SymbolSet_intern(engine_, dict_->alphabet, code));
    }
    // Takes the character code directly, for codes that no single character stands for, such as
    // those printed as <971>.
    u16 SymCode(u16 code) { return static_cast<u16>(SymbolSet_intern(engine_, dict_->alphabet, code)); }

    // Owned by the fixture. A test that destroys it must set it to null or replace it, because
    // TearDown destroys what it finds here.
    RegexDict* dict_ = nullptr;
};

}  // namespace qrtest

#endif  // QR_TESTS_TOOLS_UNITFORGE_COMPILER_REGEX_FIXTURE_H
