/*
 * Defines the logging categories and hooks Qt's message handler so that a bounded tail of messages
 * stays in memory. Keep runs on whichever thread logs, appends to gLines under gMu and passes the
 * message on; LogLines copies the lines out under the same mutex.
 */
#include "platform/Log.h"

#include <QDateTime>
#include <cstdio>
#include <deque>
#include <mutex>

Q_LOGGING_CATEGORY(lcSerial, "trelvik.serial", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAcquisition, "trelvik.acquisition", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRecording, "trelvik.recording", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReplug, "trelvik.replug", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSymbols, "trelvik.symbols", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "trelvik.files", QtInfoMsg)

namespace {

std::mutex gMu;
std::deque<QString> gLines;
QtMessageHandler gPrevious = nullptr;
bool gKeeping = false;

const char* LevelName(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
  }
  return "?";
}

void Keep(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  QString line = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")) +
                 QString::fromLatin1(context.category ? context.category : "default") + QLatin1Char(' ') +
                 QString::fromLatin1(LevelName(type)) + QStringLiteral(": ") + message;
  {
    std::lock_guard lock(gMu);
    // Once the limit is passed, the oldest line goes: the 5001st message pushes out the first.
    gLines.push_back(std::move(line));
    while (gLines.size() > std::size_t(kLogLines)) gLines.pop_front();
  }
  // Passed on after gMu is released, so a slow handler does not hold up LogLines or other threads'
  // appends.
  if (gPrevious) gPrevious(type, context, message);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

void KeepLogLines() {
  // Held across the installation: a message arriving at once waits in Keep for gMu, and so finds
  // gPrevious already set.
  std::lock_guard lock(gMu);
  if (gKeeping) return;
  gKeeping = true;
  gPrevious = qInstallMessageHandler(Keep);
}

QStringList LogLines() {
  std::lock_guard lock(gMu);
  return QStringList(gLines.begin(), gLines.end());
}
