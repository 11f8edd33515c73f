// X11 defines macros with common names (CursorShape, None, Status, ...) that Qt and the
// engine use as names: included first in a header that reads Qt's or the engine's names, it sets
// them aside until NuvXMacrosPop.h, so the header compiles after <X11/Xlib.h>. No include guard.
#pragma push_macro("Bool")
#undef Bool
#pragma push_macro("CursorShape")
#undef CursorShape
#pragma push_macro("CurrentTime")
#undef CurrentTime
#pragma push_macro("Expose")
#undef Expose
#pragma push_macro("FocusIn")
#undef FocusIn
#pragma push_macro("FocusOut")
#undef FocusOut
#pragma push_macro("FontChange")
#undef FontChange
#pragma push_macro("KeyPress")
#undef KeyPress
#pragma push_macro("KeyRelease")
#undef KeyRelease
#pragma push_macro("None")
#undef None
#pragma push_macro("Status")
#undef Status
#pragma push_macro("Success")
#undef Success
#pragma push_macro("Unsorted")
#undef Unsorted
#pragma push_macro("Always")
#undef Always
#pragma push_macro("GrayScale")
#undef GrayScale
#pragma push_macro("Above")
#undef Above
#pragma push_macro("Below")
#undef Below
