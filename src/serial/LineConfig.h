#pragma once
// termios2 access, kept apart because <asm/termbits.h> clashes with <termios.h>.

// Reads the line state (GetCommState's role). Returns 0 or the errno.
int ProbeLineState(int fd);
// Raw 8-bit binary mode (no echo, no canonical mode, no CR/LF translation, no software flow
// control, VMIN = VTIME = 0, receiver on, modem lines ignored) with the given line parameters,
// any positive baud rate through BOTHER. Hardware flow control stays as the driver has it.
// Returns 0 or the errno; `actualBaud` receives the rate the driver kept.
int ApplyLineState(int fd, int baud, int dataBits, int parity, int stopBits, int* actualBaud);
