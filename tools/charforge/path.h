// path.h - the path helpers of the tools: the last directory separator, the
// base name and the extension of a path.
//
// Both '\' and '/' separate directories. The helpers work on the range they
// are given and never write to it; they are shared by charforge's input
// lists and unitforge's file manager.
#ifndef QR_TOOLS_CHARFORGE_PATH_H
#define QR_TOOLS_CHARFORGE_PATH_H

// Returns the last '\' or '/' among the characters after begin and before
// end (begin itself is not tested), or begin when there is none.
const char* Path_lastSeparator(const char* begin, const char* end);

// Path_lastSeparator over the whole string s.
const char* Path_lastSeparatorOfString(const char* s);

// Returns the position just after the last '\' or '/' in [begin, end), or
// begin when there is none: the start of the path's last component.
const char* Path_baseName(const char* begin, const char* end);

// Path_baseName over the whole string s.
const char* Path_baseNameOfString(const char* s);

// Returns position itself when it holds '.', else the nearest '.' before it
// but not before begin; NULL when there is none. Called with a string's
// terminating zero as position, it finds the string's extension (which may
// reach across a separator: the extension of "dir.d/x" is ".d/x").
const char* Path_lastDot(const char* begin, const char* position);

#endif  // QR_TOOLS_CHARFORGE_PATH_H
