// Writes one unsent message into an area, as a FidoNet user's editor would,
// so that the demo has something for the outbound job to post.
//
//   kelvo-demo-message AREA FROM-ADDRESS FROM-NAME SUBJECT TEXT
//
// AREA is written as in kelvo.cfg ("$path" for a Squish base). Every "\n" of
// TEXT becomes a carriage return, the FidoNet line end.
#include <cstdio>
#include <ctime>
#include <string>

#include "msgbase/area.h"
#include "msgbase/fido_address.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s AREA FROM-ADDRESS FROM-NAME SUBJECT TEXT\n", argv[0]);
    return 2;
  }
  std::string text = argv[5];
  for (char& c : text) {
    if (c == '\n') c = '\r';
  }
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  open_area(argv[2], argv[1], true);
  write_message(true, MSGLOCAL, pack_date_stamp(local), argv[2], "", argv[3], "All", argv[4], "",
                text);
  close_area();
  return 0;
}
