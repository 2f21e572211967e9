#pragma once

#include <QString>

// The application bundle: the running executable's resolved path; when its folder is X/Contents/MacOS
// the bundle is X, otherwise the executable's own folder.
QString mainBundlePath();
// The build version, shared with the companions (it stands for the bundle's version entry).
QString buildVersion();
