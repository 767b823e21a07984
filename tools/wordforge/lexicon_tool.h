// lexicon_tool.h - wordforge, the lexicon compiler (LexiconTool).
//
// wordforge [OPTION]... [--] LEX RES reads the word list LEX, one lexicon
// entry per line, into a lexicon resource of a fresh engine, compiles it
// and stores it as the resource file RES ("-" is standard output).
#ifndef QR_TOOLS_WORDFORGE_LEXICON_TOOL_H
#define QR_TOOLS_WORDFORGE_LEXICON_TOOL_H

// The exit statuses of wordforge. A command-line error returns the
// parser's negative code instead (OPTION_ERR_..., -1 to -6), which the shell
// sees as 256 plus the code.
enum LexiconToolStatus : int {
    LEXICON_TOOL_OK = 0,             // success, --help, --version
    LEXICON_TOOL_NO_ENGINE = 1,      // the engine could not be created
    LEXICON_TOOL_SETUP_FAILED = 2,   // an install step failed; an invalid option value
    LEXICON_TOOL_NO_RESOURCE = 3,    // the lexicon resource could not be created
    LEXICON_TOOL_INPUT_FAILED = 4,   // LEX cannot be opened or read
    LEXICON_TOOL_NO_MEMORY = 5,      // no memory for the line buffers
    LEXICON_TOOL_BUILD_FAILED = 6,   // an entry refused, compilation failed, RES not created
    LEXICON_TOOL_STORE_FAILED = 7,   // RES could not be written completely
};

// The program: parses argv[1..argc) and runs. Every message goes to
// standard output, except that once RES is known to be "-" the messages go
// to standard error, so that standard output carries the resource's bytes
// alone. Returns the exit status.
int LexiconTool_main(int argc, char** argv);

#endif  // QR_TOOLS_WORDFORGE_LEXICON_TOOL_H
