// unit_tool.h - unitforge, the compiler of lexical unit resources
// (UnitTool).
//
// unitforge [OPTION]... [--] LUDEF RES reads the definition file LUDEF with
// everything it imports into one lexical unit resource of a fresh engine,
// compiles it into a minimised weighted automaton and stores it as the
// resource file RES ("-" is standard output; missing parent directories
// are created). The top file's kind follows from its extension, so a
// string list, a regular-expression list or a compiled resource may be
// given directly.
#ifndef QR_TOOLS_UNITFORGE_UNIT_TOOL_H
#define QR_TOOLS_UNITFORGE_UNIT_TOOL_H

// The exit statuses of unitforge: these, the LUDEF parser's codes 2-9 and
// 12 (LudefCode), and the option parser's negative codes (OPTION_ERR_...,
// -1 to -6), which the shell sees as 256 plus the code.
enum UnitToolStatus : int {
    UNIT_TOOL_OK = 0,              // success, --help, --version
    UNIT_TOOL_SETUP_FAILED = 1,    // an invalid option value; no engine; no memory
    UNIT_TOOL_COMPILE_FAILED = 10, // the unit did not compile (also: no top file, no statement)
    UNIT_TOOL_STORE_FAILED = 11,   // RES could not be opened or written completely
};

struct FileIOMgr;

// Gives every category of unitforge's file manager its extensions and the
// directory "." first. False when there is no memory.
bool UnitTool_fillCategories(FileIOMgr* files);

// The program: parses argv[1..argc) and runs. Messages go to standard
// output, except that once RES is known to be "-" they go to standard
// error, so that standard output carries the resource's bytes alone.
// Returns the exit status.
int UnitTool_main(int argc, char** argv);

#endif  // QR_TOOLS_UNITFORGE_UNIT_TOOL_H
