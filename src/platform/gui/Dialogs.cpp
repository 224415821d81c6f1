#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace {

void ShowBox(const UserMessage& m) {
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(m.okCancel ? QMessageBox::Warning : QMessageBox::NoIcon);
  box.setWindowTitle(m.caption.isEmpty() ? QApplication::applicationName() : m.caption);
  box.setText(m.text);
  if (!m.detail.isEmpty()) box.setDetailedText(m.detail);
  box.setStandardButtons(m.okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok);
  box.exec();
}

class QtFileDialogs : public FileDialogs {
 public:
  QString GetOpenFileName(QWidget* parent, const FileDialogOptions& o) override { return Run(parent, o, false); }
  QString GetSaveFileName(QWidget* parent, const FileDialogOptions& o) override { return Run(parent, o, true); }
  bool GetFont(QWidget* parent, QFont& font) override {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font, parent);
    if (ok) font = chosen;
    return ok;
  }

 private:
  static QString Run(QWidget* parent, const FileDialogOptions& o, bool save) {
    QFileDialog dialog(parent, o.caption);
    dialog.setNameFilter(o.filter);
    dialog.setDefaultSuffix(o.defaultSuffix);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !o.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
  }
};

QtFileDialogs gQtDialogs;
FileDialogs* gDialogs = &gQtDialogs;

}  // namespace

void QtMessageSink::Show(const UserMessage& message) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) {
    // A box is never opened on a timer thread; the window thread shows it.
    QMetaObject::invokeMethod(app, [message] { ShowBox(message); }, Qt::QueuedConnection);
    return;
  }
  ShowBox(message);
}

FileDialogs& Dialogs() { return *gDialogs; }
void SetDialogs(FileDialogs* dialogs) { gDialogs = dialogs ? dialogs : &gQtDialogs; }
