/*
 * Checks that each listed icon name yields a picture that is drawn at 24 and 32 pixels and has a
 * distinct grey disabled form, and that an unlisted name yields a null icon. The pixel helpers
 * work on images rendered from the icon, so a picture that loads but draws almost nothing still
 * fails.
 */
#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

#include "platform/gui/Icons.h"

namespace {

const char* const kNames[] = {
    "open", "save", "resume", "pause", "move", "stretch", "zoom-in", "zoom-out", "zoom-in-x",
    "zoom-out-x", "zoom-in-y", "zoom-out-y", "zoom-fit", "zoom-all", "unzoom", "rezoom", "select",
    "zoom-box", "cursor", "export", "exit", "comm-setup", "assistant", "calc", "notepad", "about",
    "protocol", "trelvik"};

int OpaquePixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  return n;
}

// Fully transparent pixels are skipped, since their colour is never seen; an image with no visible
// pixel therefore counts as grey.
bool AllGrey(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) > 0 && (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))) return false;
    }
  return true;
}

}  // namespace

// Every picture the windows ask for exists, draws something at the bar and menu sizes, and has
// a greyed variant for disabled buttons.
TEST(Icons, EveryPictureRendersWithGreyDisabledVariant) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const QIcon icon = TrelvikIcon(QString::fromLatin1(name));
    ASSERT_FALSE(icon.isNull());
    for (int size : {24, 32}) {
      const QImage normal = icon.pixmap(size, size).toImage();
      const QImage disabled = icon.pixmap(QSize(size, size), QIcon::Disabled).toImage();
      ASSERT_EQ(normal.size(), QSize(size, size));
      ASSERT_EQ(disabled.size(), QSize(size, size));
      // Integer division sets the floor: at 24 pixels 576 / 10 gives 57, so at least 58 visible
      // pixels are needed.
      EXPECT_GT(OpaquePixels(normal), size * size / 10);
      EXPECT_TRUE(AllGrey(disabled));
      EXPECT_NE(normal, disabled);
    }
  }
}

TEST(Icons, UnknownNameGivesNullIcon) {
  EXPECT_TRUE(TrelvikIcon(QStringLiteral("no-such-picture")).isNull());
}
