// main.cc - the wordforge program.
#include "tools/wordforge/lexicon_tool.h"

int main(int argc, char** argv) { return LexiconTool_main(argc, argv); }
