/*
 * Starts the simulator as a child process and reads its standard output up to the first newline;
 * slave_ is set only then, so an earlier return leaves ok() false.
 */
#include "support/Simulator.h"

Simulator::Simulator(const QStringList& args) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(TRELVIK_SIM_PATH), args);
  if (!process_.waitForStarted(5000)) return;
  QByteArray line;
  while (!line.endsWith('\n')) {
    if (!process_.canReadLine() && !process_.waitForReadyRead(5000)) return;
    line += process_.readLine();
  }
  slave_ = QString::fromLocal8Bit(line.trimmed());
}

Simulator::~Simulator() { Stop(); }

void Simulator::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // A child still running 3 seconds after the request is killed.
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

bool Simulator::WaitForExit(int timeoutMs) {
  return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}
