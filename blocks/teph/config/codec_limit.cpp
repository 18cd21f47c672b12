/*
 * Bounds the frames per packet for a codec code; the zero default is applied before the cap.
 */
#include "codec_limit.h"

namespace {

bool isG711(uint8_t code) { return code == 1 || code == 10 || code == 11; }

int capAt(int frames, int most) { return frames > most ? most : frames; }

}  // namespace

int codecFramesLimit(uint8_t code, int frames) {
  if (frames == 0 && !isG711(code)) frames = 2;
  if (isG711(code)) return capAt(frames, 6);
  switch (code) {
    case 2: case 5: return capAt(frames, 2);
    case 3: case 4: return capAt(frames, 3);
    case 8: case 9: return 1;
    // 4 stays 4, but 5 drops to 2.
    default: return frames > 4 ? 2 : frames;
  }
}
