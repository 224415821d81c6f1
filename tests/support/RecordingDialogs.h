#pragma once
// File dialogs answered by the test: each call takes the next answer (an empty one, or none
// left, is a cancel) and records what was asked.
#include <QFont>
#include <deque>
#include <vector>

#include "platform/gui/Dialogs.h"

class RecordingDialogs : public FileDialogs {
 public:
  RecordingDialogs() { SetDialogs(this); }
  ~RecordingDialogs() override { SetDialogs(nullptr); }
  QString GetOpenFileName(QWidget*, const FileDialogOptions& o) override { return Answer(o); }
  QString GetSaveFileName(QWidget*, const FileDialogOptions& o) override {
    if (o.selectedFilter && !filters.empty()) {
      *o.selectedFilter = filters.front();
      filters.pop_front();
    }
    return Answer(o);
  }
  QString GetExistingDirectory(QWidget*, const QString& caption, const QString&) override {
    FileDialogOptions o;
    o.caption = caption;
    return Answer(o);
  }
  bool GetFont(QWidget*, QFont&) override { return false; }
  // The next queued size (an empty one is a cancel); none queued keeps the default.
  bool GetPictureSize(QWidget*, QSize& size) override {
    if (pictureSizes.empty()) return true;
    const QSize a = pictureSizes.front();
    pictureSizes.pop_front();
    if (a.isEmpty()) return false;
    size = a;
    return true;
  }

  std::deque<QString> answers;  // empty string: cancelled
  std::vector<FileDialogOptions> asked;
  std::deque<QSize> pictureSizes;
  // The filter each save dialog is left at, in turn; none queued leaves the caller's choice.
  std::deque<QString> filters;

 private:
  QString Answer(const FileDialogOptions& o) {
    asked.push_back(o);
    if (answers.empty()) return {};
    QString a = answers.front();
    answers.pop_front();
    return a;
  }
};
