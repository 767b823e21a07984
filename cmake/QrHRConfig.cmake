# QrHRConfig.cmake - what find_package(QrHR) reads from an installed tree.
#
# It defines the imported targets QrHR::engine (the static engine library
# with its one public header, qrhr.h, on its include path) and the programs
# QrHR::wordforge, QrHR::charforge and QrHR::unitforge that the tree holds.
# The engine is C++ inside: a program that links it is linked as C++, so
# the project that links it enables CXX as well as C.
include("${CMAKE_CURRENT_LIST_DIR}/QrHRTargets.cmake")
