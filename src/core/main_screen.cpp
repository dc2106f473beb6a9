// The fixed picture of the main screen: the receive boxes, the banner and the
// correspondent box, then the status line and the file lines under the bars.
#include "core/main_screen.h"

#include "platform/console.h"
#include "ui/popups.h"

using namespace platform;

namespace {

void WriteAt(int x, int y, std::string_view text) {
  GotoXY(x, y);
  WriteText(text);
}

}  // namespace

// Every text takes the colour of the box drawn just before it: DrawBox leaves
// its colour as the current foreground.
void DrawMainBoxes(Station&) {
  SetWindow(1, 1, 80, 25);

  DrawBox(50, 15, 79, 19, 15);
  WriteAt(58, 15, " CORRESPONDENT ");
  WriteAt(53, 16, "HIS CALL :");
  WriteAt(53, 17, "HIS RST  :  599");
  WriteAt(53, 18, "HIS NAME :");

  DrawBox(50, 9, 79, 14, 7);
  for (int i = 1; i <= 4; ++i) WriteAt(51, 9 + i, BannerLines[i].view());

  DrawBox(1, 1, 79, 4, 13);
  WriteAt(18, 1, " INPUT ");

  DrawBox(1, 5, 79, 8, 14);
  WriteAt(18, 5, " CORRECTED ");

  DrawBox(1, 9, 48, 18, 12);
  WriteAt(18, 9, " TEXT ");
}

// The port digits and the line name are those of the start values; reading
// the configuration file rewrites them.
void DrawStatusAndFiles(Station& s) {
  SetWindow(1, 1, 80, 25);
  DrawBox(1, 23, 79, 25, 15);

  WriteAt(3, 24, "SPEED:");
  WriteNumber(700 / s.SamplePeriod, 3);
  WriteAt(15, 24, "SYNCHRO: AUTO");
  WriteAt(32, 24, "RX: COM3/CTS");
  WriteAt(48, 24, "WORD-SEP: ");
  WriteNumber(s.WordSep, 2);
  WriteAt(63, 24, "TX: ");
  WriteNumber(s.TxSpeed, 3);
  WriteText("/COM2");

  WriteAt(51, 20, "BUFFERS FILE:  ....  (ALT-B)");
  WriteAt(51, 21, "MACROS  FILE:  ....  (ALT-M)");
  WriteAt(51, 22, "CONFIG  FILE:  none");
}

void ShowFileName(const ScreenWindow& field, std::string_view name) {
  MakeCurrent(field);
  ClearWindow();
  SetTextColor(15);
  WriteText(name);
}
