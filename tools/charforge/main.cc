// main.cc - the charforge program.
#include "tools/charforge/subset_tool.h"

int main(int argc, char** argv) { return SubsetTool_main(argc, argv); }
