/*
 * Asks the system for the text of a Win32 error code and trims it, falling back to the bare number
 * when there is none.
 */
#include "files/WindowsReason.h"

#include <windows.h>

QString WindowsReason(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString reason = n && text ? QString::fromWCharArray(text, static_cast<qsizetype>(n)).trimmed()
                             : QStringLiteral("Windows error %1").arg(error);
  // FormatMessageW allocated this buffer; by now reason holds its own copy.
  if (text) ::LocalFree(text);
  while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  return reason;
}
