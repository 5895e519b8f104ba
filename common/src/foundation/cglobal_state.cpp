/*
 * Defines the process-wide flags and directories that the CGlobal functions share, with their
 * start-up defaults.
 */
#include "cglobal.h"

bool gServerSupported = true;
bool gServiceMode = false;
bool gEsxi700 = false;
bool gMiniIsoQuentar = false;
bool gOfflineLogRequest = false;
QDir gWorkDir{QString()};
QDir gTempDir{QString()};
QDir gLockDir{QString()};
QDir gInstallDir{QString()};
QDir gProgramDirectory{QString()};
