#include "app/ExternalTools.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "platform/Messages.h"

namespace {

struct Candidate {
  const char* program;
  QStringList arguments;  // a fresh instance, so that waiting for its end means something
};

const std::vector<Candidate>& Candidates(DesktopTool which) {
  static const std::vector<Candidate> calculators = {
      {"gnome-calculator", {}}, {"kcalc", {}},    {"galculator", {}},
      {"qalculate-gtk", {}},    {"mate-calc", {}}, {"xcalc", {}},
  };
  static const std::vector<Candidate> editors = {
      {"gedit", {QStringLiteral("--standalone")}},
      {"gnome-text-editor", {QStringLiteral("--standalone")}},
      {"kate", {QStringLiteral("--new"), QStringLiteral("--block")}},
      {"kwrite", {}},
      {"mousepad", {}},
      {"pluma", {}},
      {"xed", {}},
      {"leafpad", {}},
      {"featherpad", {}},
  };
  return which == DesktopTool::kCalculator ? calculators : editors;
}

}  // namespace

bool RunDesktopTool(DesktopTool which, QWidget* /*parent*/) {
  const auto& candidates = Candidates(which);
  const Candidate* chosen = nullptr;
  QString path;
  for (const auto& c : candidates) {
    path = QStandardPaths::findExecutable(QString::fromLatin1(c.program));
    if (!path.isEmpty()) {
      chosen = &c;
      break;
    }
  }
  if (!chosen) {
    QStringList names;
    for (const auto& c : candidates) names << QString::fromLatin1(c.program);
    const QString what = which == DesktopTool::kCalculator ? QStringLiteral("calculator")
                                                           : QStringLiteral("text editor");
    ShowMessage(QStringLiteral("No %1 found. Install one of: %2").arg(what, names.join(QStringLiteral(", "))));
    return false;
  }

  QProcess process;
  process.setProgram(path);
  process.setArguments(chosen->arguments);
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop, &process](QProcess::ProcessError) {
    if (process.state() == QProcess::NotRunning) loop.quit();
  });
  process.start();
  if (!process.waitForStarted()) {
    ShowMessage(QStringLiteral("Could not start %1.").arg(QString::fromLatin1(chosen->program)),
                QStringLiteral("%1: %2").arg(path, process.errorString()));
    return false;
  }
  // The handler returns only once the program has ended, as a blocking call would, but the
  // windows go on painting and the timers go on running meanwhile.
  if (process.state() != QProcess::NotRunning) loop.exec();
  if (process.state() != QProcess::NotRunning) {
    // Trelvik is quitting while the tool runs: close it politely before the process object goes.
    process.terminate();
    process.waitForFinished(2000);
  }
  return true;
}
