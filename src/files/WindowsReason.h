#pragma once
// The system's text for a Win32 error code, shared by the file writers, the flusher and the
// mapped reader (Windows only).
#ifdef _WIN32
#include <QString>

// As one line without the closing full stop.
QString WindowsReason(unsigned long error);
#endif
