// The Qt dialogs behind the engine's cross-platform hooks: QMessageBox, QInputDialog and
// QFileDialog, and the screen depth from the primary screen.
#pragma once

#include <Nuv/NuvPlatformStartUp.h>

namespace NUV_EXPORT nuv {

/// Installs the Qt hooks into CrossPlatformHooks(); needs a running QApplication.
void InstallQtCrossPlatformHooks();

}  // namespace nuv
