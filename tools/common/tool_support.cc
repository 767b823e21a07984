// tool_support.cc - anchors the tool support library while it has no other
// sources of its own.
namespace qr_tools_anchor {
int anchor() { return 0; }
}  // namespace qr_tools_anchor
