// gtest main for every test program: a headless QApplication lives for the whole run so that
// real widgets can be created in any test.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A desktop's 1920 x 1080 screen rather than the headless platform's 800 x 600: the window
  // fits itself to the screen, and QT_SCALE_FACTOR=2 then gives the 960 x 540 of 200 %.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + TRELVIK_TEST_SCREEN);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
