// trelvik-record: the headless recorder.
#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "recorder/Recorder.h"

namespace {
// Lock-free, so a signal handler may set it.
std::atomic<int> gInterrupted{0};
void OnSignal(int signal) { gInterrupted.store(signal); }
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // for the folder beside the program (ports/)
  // A file-size limit is a write that fails (exit 6 with the reason), not a killed recorder.
  // Windows has no such signal.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  const RecorderArgs parsed = ParseRecorderArgs(args);
  if (parsed.help) {
    std::fputs(RecorderUsage().toLocal8Bit().constData(), stdout);
    return kRecordDone;
  }
  if (parsed.version) {
    std::printf("trelvik-record %s\n", TRELVIK_VERSION);
    return kRecordDone;
  }
  if (!parsed.error.isEmpty()) {
    std::fprintf(stderr, "trelvik-record: %s (see --help)\n", parsed.error.toLocal8Bit().constData());
    return kRecordUsage;
  }
  // ^C or a test harness's TERM ends the run with the file written, not lost.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  return RunRecorder(parsed.options, stdout, stderr, &gInterrupted);
}
