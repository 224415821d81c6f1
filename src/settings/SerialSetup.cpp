#include "settings/SerialSetup.h"


QString BuildCommStatusText(const SerialSettings& s) {
  QString text = QStringLiteral("|COM%1|Baud = %2|Data Length = %3").arg(s.port).arg(s.baud).arg(s.dataBits);
  // The padding makes the parity and stop-bit pieces the same width whatever their value.
  switch (s.parity) {
    case 0: text += QStringLiteral("|NOPARITY  "); break;
    case 1: text += QStringLiteral("|ODDPARITY "); break;
    case 2: text += QStringLiteral("|EVENPARITY"); break;
    default: break;
  }
  switch (s.stopBits) {
    case 0: text += QStringLiteral("|ONESTOPBIT  "); break;
    case 1: text += QStringLiteral("|ONE5STOPBITS"); break;
    case 2: text += QStringLiteral("|TWOSTOPBITS "); break;
    default: break;
  }
  return text;
}
