// The live desktop wallpaper: the planet's picture (globe or flat map) at the screen's size
// as the background of the X root window, redrawn with the current time until stopped.
#pragma once

#include <cstdint>
#include <vector>

#include "PlanetScene.h"

/// The picture `rgba` (rows top first, the screen's size) as the background of the default
/// screen's root window, set the way desktop programs look for it: a pixmap kept after this
/// connection closes, named by the root window's _XROOTPMAP_ID and ESETROOT_PMAP_ID. The
/// pixmap those named before, when both named the same one, is freed (with the client that
/// kept it). Returns the new pixmap. Throws on a screen that is not true colour.
/// (Xlib's Display and Pixmap, named so that the X headers, whose macros clash with engine
/// names, stay out of this one.)
unsigned long SetRootPicture(struct _XDisplay* display, int width, int height, const std::vector<std::uint8_t>& rgba);

/// Draws the planet's picture as the root window's background, then every `interval`
/// seconds again with the current time (unless settings.Utc fixes it), until SIGTERM or
/// SIGINT: the last picture stays and the result is 0. The size is the screen's; the display
/// is DISPLAY. A failure prints "planet: <message>" and gives 1.
int RunRoot(const TSnapshotSettings& settings, double interval);
