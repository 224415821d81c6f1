#pragma once
// A real pseudo-terminal for serial tests: the test holds the master side; the slave path is
// what the program opens, linked as ports/COMn in a temporary ports folder.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class PseudoTerminal {
 public:
  PseudoTerminal();   // opens a master in raw mode; check ok()
  ~PseudoTerminal();
  bool ok() const { return master_ >= 0; }
  QString slavePath() const { return slave_; }
  int masterFd() const { return master_; }
  // Writes all bytes to the master side (what the device "sends").
  bool Write(const QByteArray& bytes);
  // Reads what the program wrote, waiting up to timeoutMs for at least `atLeast` bytes.
  QByteArray Read(int atLeast, int timeoutMs = 2000);
  void CloseMaster();  // the device vanishes

 private:
  int master_ = -1;
  QString slave_;
};

// A temporary ports/ folder installed with SetPortsDirectoryForTesting for its lifetime.
class PortsFolder {
 public:
  PortsFolder();
  ~PortsFolder();
  QString path() const { return dir_.path(); }
  // Links ports/COMn to `target`.
  bool Link(int n, const QString& target);

 private:
  QTemporaryDir dir_;
};
