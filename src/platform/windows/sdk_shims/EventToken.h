#pragma once

// WebView2.h includes the Windows SDK's "EventToken.h"; mingw-w64 ships the same
// declarations in lower case, which matters on a case-sensitive file system.
#include <eventtoken.h>
