// Links the NuvGLX library's start-up into every program that includes one of its headers.
#pragma once

#include <Nuv/NuvExport.h>

NUV_LINK_START_UP(NuvGLX)
