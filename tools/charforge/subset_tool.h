// subset_tool.h - charforge, the subset knowledge compiler (SubsetTool).
//
// charforge [OPTION]... [--] SK RES reads the character list SK (or the
// several lists that a name ending in ".ass" stands for) into a subset
// knowledge resource that first disables every character and then enables
// each character of the lists, and stores it as the resource file RES ("-"
// is standard output).
#ifndef QR_TOOLS_CHARFORGE_SUBSET_TOOL_H
#define QR_TOOLS_CHARFORGE_SUBSET_TOOL_H

// The exit statuses of charforge. A command-line error returns the
// parser's negative code instead (OPTION_ERR_..., -1 to -6), which the shell
// sees as 256 plus the code.
enum SubsetToolStatus : int {
    SUBSET_TOOL_OK = 0,             // success, --help, --version
    SUBSET_TOOL_NO_ENGINE = 1,      // the engine could not be created
    SUBSET_TOOL_SETUP_FAILED = 2,   // character tables not installed; resource not created
    SUBSET_TOOL_INVALID = 3,        // an invalid option value; the disable-all rule refused
    SUBSET_TOOL_INPUT_FAILED = 4,   // an input cannot be named, opened or read; RES names
                                    // a file that is not a RES file
    SUBSET_TOOL_NO_MEMORY = 5,      // no memory for the line buffers
    SUBSET_TOOL_BUILD_FAILED = 6,   // a line refused, RES not created
    SUBSET_TOOL_STORE_FAILED = 7,   // RES could not be written completely
};

// The limits of the input list: at most this many input names, each at most
// this many bytes long. A first operand that would give more, or a longer
// name, ends the run with SUBSET_TOOL_INPUT_FAILED before anything is read.
constexpr int SUBSET_TOOL_MAX_INPUTS = 32;
constexpr int SUBSET_TOOL_MAX_NAME = 511;

// The program: parses argv[1..argc) and runs. Every message goes to
// standard output, except that once RES is known to be "-" the messages go
// to standard error, so that standard output carries the resource's bytes
// alone. Returns the exit status.
int SubsetTool_main(int argc, char** argv);

#endif  // QR_TOOLS_CHARFORGE_SUBSET_TOOL_H
