// main.cc - the unitforge program.
#include "tools/unitforge/unit_tool.h"

int main(int argc, char** argv) { return UnitTool_main(argc, argv); }
