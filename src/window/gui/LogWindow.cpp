/*
 * Shows a snapshot of the log lines in a read-only box and writes that snapshot to a file on
 * request. The box is refilled each time the window is shown, and saving takes its text from the
 * box, so lines logged since the last refresh are in neither.
 */
#include "window/gui/LogWindow.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "files/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/gui/Dialogs.h"

LogWindow::LogWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LogWindow"));
  setWindowTitle(QStringLiteral("Log"));
  resize(760, 420);
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("LogText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(text_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // ActionRole neither accepts nor rejects the dialog, so the window stays open after saving;
  // Close has the reject role.
  QPushButton* save = buttons->addButton(QStringLiteral("Save..."), QDialogButtonBox::ActionRole);
  save->setObjectName(QStringLiteral("LogSave"));
  connect(save, &QPushButton::clicked, this, [this] { SaveClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void LogWindow::showEvent(QShowEvent* event) {
  Refresh();
  QDialog::showEvent(event);
}

void LogWindow::Refresh() {
  text_->setPlainText(LogLines().join(QLatin1Char('\n')));
  // setPlainText leaves the cursor at the start.
  text_->moveCursor(QTextCursor::End);  // the newest lines in view
}

bool LogWindow::SaveClick() {
  FileDialogOptions options;
  options.filter = QStringLiteral("Text(*.txt)");
  options.defaultSuffix = QStringLiteral("txt");
  const QString path = Dialogs().GetSaveFileName(this, options);
  // A cancelled dialog returns false without a message, unlike a failed write.
  if (path.isEmpty()) return false;
  // Converted before writing, so that the size passed to Write counts UTF-8 bytes, not characters.
  const QByteArray bytes = (text_->toPlainText() + QLatin1Char('\n')).toUtf8();
  const FileWriteResult written = SaveAtomically(path, nullptr, [&bytes](PendingFile& file) {
    return file.Write(bytes.constData(), std::size_t(bytes.size()));
  });
  if (!written.ok) ShowMessage(QStringLiteral("The log could not be saved."), written.reason);
  return written.ok;
}
