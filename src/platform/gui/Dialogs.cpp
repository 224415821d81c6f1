/*
 * Provides the Qt-backed defaults behind the message and dialog seams. A message becomes a modal
 * box on the window thread, whichever thread sent it. File dialogs go through the object gDialogs
 * points at, which can be swapped; open and save share one routine that differs by a flag.
 */
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSpinBox>
#include <QThread>

namespace {

void ShowBox(const UserMessage& m) {
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(m.okCancel ? QMessageBox::Warning : QMessageBox::NoIcon);
  box.setWindowTitle(m.caption.isEmpty() ? QApplication::applicationName() : m.caption);
  box.setText(m.text);
  if (!m.detail.isEmpty()) box.setDetailedText(m.detail);
  box.setStandardButtons(m.okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok);
  // Blocks until the box is closed; which button was pressed is dropped.
  box.exec();
}

class QtFileDialogs : public FileDialogs {
 public:
  QString GetOpenFileName(QWidget* parent, const FileDialogOptions& o) override { return Run(parent, o, false); }
  QString GetSaveFileName(QWidget* parent, const FileDialogOptions& o) override { return Run(parent, o, true); }
  QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& start) override {
    return QFileDialog::getExistingDirectory(parent, caption, start);
  }
  bool GetFont(QWidget* parent, QFont& font) override {
    bool ok = false;
    // The choice goes through a local, so the caller's font changes on OK alone.
    QFont chosen = QFontDialog::getFont(&ok, font, parent);
    if (ok) font = chosen;
    return ok;
  }
  // Builds a small form on the stack; its controls are children of the dialog and go with it on
  // return. Cancelling leaves size as it came in.
  bool GetPictureSize(QWidget* parent, QSize& size) override {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("PictureSizeDialog"));
    dialog.setWindowTitle(QStringLiteral("Picture Size"));
    auto* form = new QFormLayout(&dialog);
    auto spin = [&dialog](const char* name, int value) {
      auto* box = new QSpinBox(&dialog);
      box->setObjectName(QString::fromLatin1(name));
      // The range has to be set before the value: a spin box clamps to its current range, which by
      // default ends at 99, so 1920 would be cut down. Sizes outside 16 to 16384 are clamped here
      // too.
      box->setRange(16, 16384);
      box->setSuffix(QStringLiteral(" px"));
      box->setValue(value);
      return box;
    };
    QSpinBox* width = spin("PictureWidth", size.width());
    QSpinBox* height = spin("PictureHeight", size.height());
    form->addRow(QStringLiteral("Width:"), width);
    form->addRow(QStringLiteral("Height:"), height);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    size = QSize(width->value(), height->value());
    return true;
  }

 private:
  // Sets the dialog up from the options, runs it and returns the first chosen path, or an empty
  // string on cancel. The overwrite option and the filter tracking apply to saving.
  static QString Run(QWidget* parent, const FileDialogOptions& o, bool save) {
    QFileDialog dialog(parent, o.caption);
    dialog.setNameFilter(o.filter);
    dialog.setDefaultSuffix(o.defaultSuffix);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !o.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (save && o.selectedFilter) {
      // The filter the user switches to decides the extension a bare name is given.
      auto follow = [&dialog, &o](const QString& filter) {
        const QString suffix = FilterSuffix(filter);
        // A filter that names no extension, such as "*", falls back to the caller's default
        // suffix.
        dialog.setDefaultSuffix(suffix.isEmpty() ? o.defaultSuffix : suffix);
      };
      // A non-empty selectedFilter is also input: it preselects the filter used last time. The
      // suffix is then set once by hand, because filterSelected reports later choices by the user,
      // and a name typed without touching the filter needs the right extension too.
      if (!o.selectedFilter->isEmpty()) dialog.selectNameFilter(*o.selectedFilter);
      follow(dialog.selectedNameFilter());
      QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // Reached after acceptance only, so a cancelled dialog leaves the caller's remembered filter
    // alone.
    if (o.selectedFilter) *o.selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().first();
  }
};

QtFileDialogs gQtDialogs;
// Never null: it starts at the Qt dialogs and SetDialogs(nullptr) returns it there, so Dialogs()
// can dereference it without a test.
FileDialogs* gDialogs = &gQtDialogs;

}  // namespace

void QtMessageSink::Show(const UserMessage& message) {
  QCoreApplication* app = QCoreApplication::instance();
  // From another thread the call is queued and returns at once, so the message is captured by
  // value: the caller's object may be gone when the box opens. On the window thread the caller
  // waits until the box is closed.
  if (app && QThread::currentThread() != app->thread()) {
    // A box is never opened on a timer thread; the window thread shows it.
    QMetaObject::invokeMethod(app, [message] { ShowBox(message); }, Qt::QueuedConnection);
    return;
  }
  ShowBox(message);
}

FileDialogs& Dialogs() { return *gDialogs; }
void SetDialogs(FileDialogs* dialogs) { gDialogs = dialogs ? dialogs : &gQtDialogs; }

bool FileDialogs::GetPictureSize(QWidget*, QSize&) { return true; }

QString FilterSuffix(const QString& filter) {
  // Takes the first "*.ext" in the filter and lower-cases it: "Picture(*.PNG *.jpg)" gives "png".
  static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
  const QRegularExpressionMatch m = pattern.match(filter);
  return m.hasMatch() ? m.captured(1).toLower() : QString();
}
