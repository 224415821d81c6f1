#pragma once
// The simulated MPU standing in for a board, as the end-to-end benchmarks run it.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "serial/ComPort.h"

namespace bench {

// The simulated MPU, linked as ports/COM<port> in a folder of its own. It stands in for a board,
// whose clock the PC's load does not slow: it runs in a session of its own (with autogroup
// scheduling it would otherwise share the program's CPU share, and the program's own work would
// delay its frames; see CpuLoad.h) at a raised priority where the system grants it, so that what
// is lost is lost by the program under test.
class SimulatedMpu {
 public:
  SimulatedMpu(QStringList args, int port) {
    if (!ports_.isValid()) return;
    SetPortsDirectory(ports_.path().toStdString());
    stampsPath_ = ports_.filePath(QStringLiteral("stamps.bin"));
    args << QStringLiteral("--realtime") << QStringLiteral("--stamps") << stampsPath_ << QStringLiteral("--link")
         << ports_.filePath(QStringLiteral("COM%1").arg(port));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setChildProcessModifier([] {
      // Out of the terminal's process group, so a ^C no longer reaches it: it ends with us.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setsid();
      for (int nice = -10; nice < 0; nice += 5)
        if (::setpriority(PRIO_PROCESS, 0, nice) == 0) return;
    });
    process_.start(QStringLiteral(TRELVIK_SIM_PATH), args);
    if (!process_.waitForStarted(5000)) return;
    QByteArray line;
    while (!line.endsWith('\n')) {
      if (!process_.canReadLine() && !process_.waitForReadyRead(5000)) return;
      line += process_.readLine();
    }
    slave_ = QString::fromLocal8Bit(line.trimmed());
  }
  ~SimulatedMpu() {
    Stop();
    SetPortsDirectory({});
  }
  SimulatedMpu(const SimulatedMpu&) = delete;
  SimulatedMpu& operator=(const SimulatedMpu&) = delete;

  bool ok() const { return !slave_.isEmpty(); }
  QString slave() const { return slave_; }
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // After Stop: when each frame left the simulator (ns, monotonic clock; 0 if never sent).
  std::vector<std::uint64_t> Stamps() const {
    QFile f(stampsPath_);
    std::vector<std::uint64_t> s;
    if (!f.open(QIODevice::ReadOnly)) return s;
    const QByteArray b = f.readAll();
    s.resize(std::size_t(b.size()) / 8);
    std::memcpy(s.data(), b.constData(), s.size() * 8);
    return s;
  }

 private:
  QTemporaryDir ports_;
  QProcess process_;
  QString slave_;
  QString stampsPath_;
};

}  // namespace bench
