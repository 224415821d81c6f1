#pragma once
// Runs the simulated MPU (trelvik-mpu-sim) for a test: started with the given options, its
// pseudo-terminal path taken from its first line of output, stopped when the object goes.
#include <QProcess>
#include <QString>
#include <QStringList>

class Simulator {
 public:
  explicit Simulator(const QStringList& args = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool ok() const { return !slave_.isEmpty(); }
  QString slavePath() const { return slave_; }  // the port to open (or link as ports/COMn)
  // Waits for the program to end by itself (--frames, --exit-after-ms); false on time-out.
  bool WaitForExit(int timeoutMs = 10000);
  int exitCode() const { return process_.exitCode(); }
  void Stop();  // SIGTERM, then wait

 private:
  QProcess process_;
  QString slave_;
};
