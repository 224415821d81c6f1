#pragma once
// Seams for the modal boxes the windows open: message boxes, file dialogs and the font
// dialog. The defaults show real Qt dialogs; tests install their own.
#include <QFont>
#include <QSize>
#include <QString>

#include "platform/Messages.h"

class QWidget;

// Shows messages in a QMessageBox: the text alone, or with caption and OK/Cancel; the detail
// goes into the box's detailed text. Messages from other threads are handed to the window thread.
class QtMessageSink : public MessageSink {
 public:
  void Show(const UserMessage& message) override;
};

struct FileDialogOptions {
  QString caption;
  QString filter;          // Qt form, e.g. "Data(*.dat)"
  QString defaultSuffix;   // added to a typed name without extension
  bool confirmOverwrite = true;
  // Where a save dialog puts the filter the user left chosen (e.g. "SVG drawing(*.svg)"); a typed
  // name without extension is given that filter's extension, not defaultSuffix. May be null.
  QString* selectedFilter = nullptr;
};

// The extension a filter names first, without the dot: "svg" for "SVG drawing(*.svg)"; empty
// when it names none (e.g. "*").
QString FilterSuffix(const QString& filter);

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Return the chosen path, or an empty string when cancelled.
  virtual QString GetOpenFileName(QWidget* parent, const FileDialogOptions& options) = 0;
  virtual QString GetSaveFileName(QWidget* parent, const FileDialogOptions& options) = 0;
  // A folder, starting at `start`; empty when cancelled (as a stand-in without folders does).
  virtual QString GetExistingDirectory(QWidget*, const QString& /*caption*/, const QString& /*start*/) { return {}; }
  // True when the user confirmed; `font` holds the choice.
  virtual bool GetFont(QWidget* parent, QFont& font) = 0;
  // The size of a picture to export, in pixels; `size` comes in as the default. True when the
  // user confirmed. Unless overridden, the default is taken as it is.
  virtual bool GetPictureSize(QWidget* parent, QSize& size);
};

// The dialogs in use (the Qt ones unless a test installed others). Not owned.
FileDialogs& Dialogs();
void SetDialogs(FileDialogs* dialogs);  // nullptr: back to the Qt dialogs
