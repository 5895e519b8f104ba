#include "cglobal.h"

bool gServerSupported = true;
bool gServiceMode = false;
bool gEsxi700 = false;
QDir gWorkDir{QString()};
QDir gTempDir{QString()};
QDir gLockDir{QString()};
QDir gInstallDir{QString()};
QDir gProgramDirectory{QString()};
