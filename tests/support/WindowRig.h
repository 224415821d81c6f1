#pragma once
// The rig the window's tests stand on: one real main window on the program's one port, with
// the messages it shows and the file dialogs it asks recorded, and its controls found as a user
// finds them (by their names).
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "serial/SerialPort.h"
#include "settings/SerialSetup.h"
#include "support/MessageRecorder.h"
#include "support/RecordingDialogs.h"
#include "window/gui/MainForm.h"

class WindowRig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  // The window goes before the port it shares.
  void TearDown() override {
    form_.reset();
    port_.Close();
  }

  TForm1& MakeForm() {
    form_ = std::make_unique<TForm1>(port_, serial_);
    return *form_;
  }
  template <class T>
  static T* Child(const QObject* parent, const QString& name) {
    T* c = parent->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name.toStdString();
    return c;
  }
  template <class T>
  T* Find(const QString& name) const {
    return Child<T>(form_.get(), name);
  }
  QLineEdit* Edit(const QString& name) const { return Find<QLineEdit>(name); }
  QCheckBox* Box(int n) const { return Find<QCheckBox>(QStringLiteral("CheckBox%1").arg(n)); }
  QPushButton* RunButton() const { return Find<QPushButton>(QStringLiteral("Run")); }
  QPushButton* StopButton() const { return Find<QPushButton>(QStringLiteral("Stop")); }
  QString Path(const QString& name) const { return tmp_.filePath(name); }

  QTemporaryDir tmp_;
  MessageRecorder messages_;
  RecordingDialogs dialogs_;
  SerialPort port_;  // the program's one port; outlives the window
  SerialSetup serial_;
  std::unique_ptr<TForm1> form_;
};
