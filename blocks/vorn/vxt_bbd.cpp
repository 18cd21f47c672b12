/*
 * Walks tagged block images, tracks which image is in use, and turns blocks into chip commands for
 * each channel. A country code or an accepted image sets vxtBbdInUse, and vxtBbdLoadInUse hands
 * out the matching bytes. vxtBbdDownload then lists the blocks with vxtBbdBlocks and passes them
 * to vxtBbdBlockDispatch. The list points into the image, so that buffer must outlive it.
 * vxtBbdCheck and vxtBbdFindBlock walk the same layout and must change together.
 */
#include "vxt_bbd.h"

#include <cstring>

#include "fwfile.h"
#include "ulog/ULog.h"
#include "vxt.h"

const char* const vxtBbdFileNames[4] = {"vxt_bbd_kor_usa.bbd", "vxt_bbd_aus.bbd", "vxt_bbd_south_africa.bbd",
                                        "vxt_bbd_complex.bbd"};

int16_t vxtGainTableTx[9];
int16_t vxtGainTableRx[9];
int vxtBbdInUse = VXT_BBD_NONE;

namespace {

constexpr int16_t TX_COMMON[9] = {42, 32, 22, 12, 2, -8, -18, -28, -38};
constexpr int16_t RX_COMMON[9] = {-70, -60, -50, -40, -30, -20, -10, 0, 5};
constexpr int16_t TX_AUS[9] = {91, 81, 71, 61, 51, 41, 31, 21, 11};
constexpr int16_t RX_AUS[9] = {-140, -130, -120, -110, -100, -90, -80, -70, -60};
const char* const SET_NAMES[4] = {"KOR/USA", "AUS", "SOUTH AFRICA", "COMPLEX"};

// vxtBbdBlocks goes through this array, so blocks are applied in this tag order whatever their
// order in the image. A tag missing here is not downloaded, even if vxtBbdBlockDispatch has a case
// for it.
constexpr uint16_t TAGS[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1010, 0x1200};
constexpr size_t CMD_MAX = 120;  // raw and cadence commands
// Must stay odd and below 32: the address half-word plus an odd number of data words fills whole
// 32-bit words (2 + 54 = 56 bytes), and the count has a 5-bit field. Only the last chunk can then
// need padding.
constexpr uint32_t CRAM_CHUNK = 27;

std::vector<uint8_t> fileImage;  // UPDATEBBD

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void setTables(int set) {
  bool aus = set == VXT_BBD_AUS;
  memcpy(vxtGainTableTx, aus ? TX_AUS : TX_COMMON, sizeof vxtGainTableTx);
  memcpy(vxtGainTableRx, aus ? RX_AUS : RX_COMMON, sizeof vxtGainTableRx);
}

// Bytes a handler reads from a block of the tag (0: any length).
uint32_t handlerNeeds(uint16_t tag) {
  switch (tag) {
    case 0x1003:
      return 20;
    case 0x1005:
      return 24;
    case 0x1006:
      return 12;
    case 0x1001:
      return 4;
    case 0x1200:
      return 4;
    default:
      return 0;
  }
}

int coefWrite(int chip, int chan, VxtCmd* cached, uint32_t hdr, const uint8_t* data, uint32_t words) {
  VxtCmd cmd = {};
  cmd.w[0] = hdr;
  vxtHdrSetChan(&cmd.w[0], uint32_t(chan));
  for (uint32_t i = 0; i < words; ++i) cmd.w[1 + i] = be32(data + 4 * i);
  (void)cached;
  return vxtCmdExec(chip, &cmd, words * 4, nullptr, 0);
}

// The count (len - 4) / 2 leaves at least two bytes at the end uncounted, which lets an even last
// chunk read one word more as padding without leaving the block. With len 12, n is 4, five words
// are sent and the last read ends at byte 12.
int cramBlock(int chip, int chan, const uint8_t* data, uint32_t len) {
  if (len < 4) return VXT_ERR_CRAM_EMPTY;
  uint32_t n = (len - 4) / 2;
  if (n == 0) return VXT_ERR_CRAM_EMPTY;
  uint32_t addr = be16(data);
  const uint8_t* words = data + 2;
  for (uint32_t done = 0; done < n;) {
    uint32_t count = n - done < CRAM_CHUNK ? n - done : CRAM_CHUNK;
    uint32_t sent = count % 2 == 0 ? count + 1 : count;  // whole payload words
    VxtCmd cmd = {};
    cmd.w[0] = vxtHdr(1, 0, 13, uint32_t(chan) & 0xF, 2 + 2 * sent);
    cmd.w[1] = ((addr & 0x7FF) << 21 | (count & 0x1F) << 16) | be16(words + 2 * done);
    for (uint32_t i = 1; i < sent; ++i) {
      uint32_t w = be16(words + 2 * (done + i));
      // Word 0 already fills the low half of w[1], so words 1 and 2 go to w[2], 3 and 4 to w[3],
      // high half first. The OR relies on cmd starting as zeros.
      cmd.w[1 + (i + 1) / 2] |= (i % 2 == 1) ? w << 16 : w;
    }
    if (vxtCmdExec(chip, &cmd, 2 + 2 * sent, nullptr, 0) != 0) return VXT_ERR_CRAM;
    addr += sent;
    done += count;
  }
  return 0;
}

// Each command goes out whole from a work buffer of the longest command a
// raw block may hold; a longer one is skipped and the block goes on.
int rawCmds(int chip, const uint8_t* data, uint32_t len) {
  for (uint32_t off = 0; off + 4 <= len;) {
    uint32_t hdr = be32(data + off);
    // Header word plus payload rounded up to four bytes: a length of 5 gives 12. A command cut off
    // by the end of the block stops the loop without an error, and those before it have already
    // been sent.
    uint32_t size = 4 + ((vxtHdrLen(hdr) + 3) & ~3u);
    if (size > len - off) return 0;
    if (vxtHdrMod(hdr) != 6) return VXT_ERR_RAW_MOD;
    if (size > CMD_MAX) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT BBD raw command %08X of %u bytes is longer than %u bytes, skipped", hdr, size,
           unsigned(CMD_MAX));
      off += size;
      continue;
    }
    uint32_t w[CMD_MAX / 4];
    for (uint32_t i = 0; i < size / 4; ++i) w[i] = be32(data + off + 4 * i);
    w[0] &= ~VXT_RW;
    VXT_CRL_CmdWrite(chip, w, vxtHdrLen(hdr));
    off += size;
  }
  return 0;
}

// Sends nothing to the chip. The one accepted command has its first two payload words stored in
// ringCadence, with 0 for a word it lacks. The first be32 needs four bytes, which
// vxtBbdBlockDispatch has checked through handlerNeeds.
int cadenceBlock(int chip, int chan, const uint8_t* data, uint32_t len) {
  uint32_t hdr = be32(data);
  uint32_t size = 4 + ((vxtHdrLen(hdr) + 3) & ~3u);
  if (size > CMD_MAX || size > len) return VXT_ERR_BBD_BOUNDS;
  vxtHdrSetChan(&hdr, uint32_t(chan));
  hdr &= ~VXT_RW;
  uint32_t w[CMD_MAX / 4] = {hdr};
  for (uint32_t i = 1; i < size / 4; ++i) w[i] = be32(data + 4 * i);
  if (vxtHdrCmd(hdr) == 1 && vxtHdrMod(hdr) == 0 && vxtHdrEcmd(hdr) == 6) {
    VxtCmd& rc = vxtChips[chip].ch[chan].ringCadence;
    rc.w[1] = size > 4 ? w[1] : 0;
    rc.w[2] = size > 8 ? w[2] : 0;
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT BBD ignoring non whitelisted block:");
  for (uint32_t i = 0; i < size / 4; ++i) ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT BBD %% %08X", w[i]);
  return 0;
}

}  // namespace

// A code without a set of its own, 0 included, gets the complex set. The call also ends the use of
// an image taken by vxtBbdUseImage, though its bytes stay in fileImage.
void vxtSelectBbd(uint16_t countryCode) {
  int set = countryCode == 82 || countryCode == 1 ? VXT_BBD_KOR_USA
            : countryCode == 61                   ? VXT_BBD_AUS
            : countryCode == 27                   ? VXT_BBD_SOUTH_AFRICA
                                                  : VXT_BBD_COMPLEX;
  vxtBbdInUse = set;
  setTables(set);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "40FXS BBD was set to %s", SET_NAMES[set]);
}

void vxtSetCountry() {
  vxtBbdInUse = VXT_BBD_KOR_USA;
  setTables(VXT_BBD_KOR_USA);
}

// A refused image leaves the earlier choice and fileImage untouched. An accepted one is copied, so
// the caller may free data, and the gain tables keep the values of the last set chosen.
int vxtBbdUseImage(const uint8_t* data, size_t len) {
  std::string why;
  if (data == nullptr || !vxtBbdCheck(data, len, &why)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[VXT] BBD image of %u bytes refused: %s", unsigned(len), why.c_str());
    return 0;
  }
  fileImage.assign(data, data + len);
  vxtBbdInUse = VXT_BBD_FILE;
  return 1;
}

int vxtBbdLoadInUse(std::vector<uint8_t>* image) {
  image->clear();
  if (vxtBbdInUse == VXT_BBD_FILE) {
    *image = fileImage;
    return 1;
  }
  // Guards the index into the file names. VXT_BBD_NONE ends here as success with an empty image,
  // for which vxtBbdBlocks gives an empty list.
  if (vxtBbdInUse < VXT_BBD_KOR_USA || vxtBbdInUse > VXT_BBD_COMPLEX) return 1;
  auto check = [](const uint8_t* d, size_t n, std::string* why) { return vxtBbdCheck(d, n, why); };
  return fwImageLoad(vxtBbdFileNames[vxtBbdInUse], VXT_BBD_SET_SIZE, check, image);
}

int vxtBbdCheck(const uint8_t* data, size_t len, std::string* why) {
  uint64_t off = 0;
  while (off < len) {
    if (len - off < BBD_HEADER_LEN) {
      // A rest too short for a header passes only as zero padding. Longer zero runs are walked as
      // empty blocks of tag 0: 20 zero bytes are two such blocks and four bytes of padding.
      for (uint64_t i = off; i < len; ++i)
        if (data[i] != 0) {
          *why = "block header past the end at " + std::to_string(off);
          return 0;
        }
      return 1;
    }
    uint16_t tag = be16(data + off);
    uint64_t blen = be32(data + off + 4);
    if (tag == BBD_TAG_WATERMARK) {
      if (len - off < BBD_WATERMARK_LEN) {
        *why = "watermark past the end at " + std::to_string(off);
        return 0;
      }
      off += BBD_WATERMARK_LEN;
      continue;
    }
    if (blen > len - off - BBD_HEADER_LEN) {
      *why = "block 0x" + std::to_string(tag) + " at " + std::to_string(off) + " reaches past the end";
      return 0;
    }
    // Length 0 passes because vxtBbdBlocks leaves empty blocks out. Other short blocks would fail
    // in vxtBbdBlockDispatch halfway through a download, so they are refused here.
    if (blen > 0 && blen < handlerNeeds(tag)) {
      *why = "block at " + std::to_string(off) + " shorter than its handler reads";
      return 0;
    }
    off += BBD_HEADER_LEN + blen;
  }
  return 1;
}

int vxtBbdFindBlock(const uint8_t* image, size_t len, BbdBlockRef* ref) {
  ref->version = 0;
  ref->data = nullptr;
  ref->length = 0;
  if (image == nullptr || len == 0) return 0;
  bool inSection = false;
  uint32_t passed = 0;
  for (uint64_t off = 0; off < len;) {
    if (len - off < BBD_HEADER_LEN) return 0;  // zero padding
    uint16_t tag = be16(image + off);
    uint64_t blen = be32(image + off + 4);
    if (tag == BBD_TAG_WATERMARK) {
      if (len - off < BBD_WATERMARK_LEN) return VXT_ERR_BBD_BOUNDS;
      // The last watermark passed decides whether blocks belong to ref->id, and the index counts
      // from 0 again after each one. Not finding a block also returns 0, so callers must test
      // ref->data.
      inSection = be32(image + off + 12) == ref->id;
      passed = 0;
      off += BBD_WATERMARK_LEN;
      continue;
    }
    if (blen > len - off - BBD_HEADER_LEN) return VXT_ERR_BBD_BOUNDS;
    if (inSection && tag == ref->tag) {
      if (passed == ref->index) {
        ref->version = be16(image + off + 2);
        ref->data = image + off + BBD_HEADER_LEN;
        ref->length = uint32_t(blen);
        return 0;
      }
      ++passed;
    }
    off += BBD_HEADER_LEN + blen;
  }
  return 0;
}

int vxtBbdBlockDispatch(int chip, int chan, uint16_t tag, const uint8_t* data, uint32_t len) {
  // Repeated here so that a caller that did not run vxtBbdCheck cannot make a handler read past
  // data. Tags 0x1002 and 0x1004 have no case and succeed without effect.
  if (len < handlerNeeds(tag)) return VXT_ERR_BBD_BOUNDS;
  VxtChanCmds& k = vxtChips[chip].ch[chan];
  switch (tag) {
    case 0x1001:
      return cramBlock(chip, chan, data, len);
    case 0x1003:
      return coefWrite(chip, chan, &k.lineCoefA, vxtHdr(1, 0, 5, 0, 20), data, 5);
    case 0x1005:
      return coefWrite(chip, chan, &k.lineCoefB, vxtHdr(1, 0, 4, 0, 24), data, 6);
    case 0x1006:
      return coefWrite(chip, chan, nullptr, vxtHdr(1, 0, 29, 0, 12), data, 3);
    case 0x1007:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "BBD_VXT_UTD_BLOCK was not supported.");
      return 0;
    case 0x1010:
      rawCmds(chip, data, len);  // a bad raw block does not fail the download
      return 0;
    case 0x1200:
      return cadenceBlock(chip, chan, data, len);
    default:
      return 0;
  }
}

int vxtBbdSlstRead(int chip) {
  VxtCmd slst = {};
  slst.w[0] = vxtHdr(6, 7, 14, 0, 4);
  VxtCmd answer = {};
  int r = vxtCmdExec(chip, &slst, 0, &answer, 4);
  if (r != 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] VXT CHIP %d CmdRead Error. before BBD download", chip);
    return r;
  }
  vxtChips[chip].slst = uint8_t(answer.w[1]);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SLI3] CHIP:0x%02X SLST : 0x%02X", chip, vxtChips[chip].slst);
  return 0;
}

int vxtBbdBlocks(const uint8_t* image, size_t len, std::vector<BbdBlockRef>* blocks) {
  blocks->clear();
  for (uint16_t tag : TAGS) {
    for (uint16_t index = 0; index < VXT_BBD_BLOCKS_PER_TAG; ++index) {
      BbdBlockRef ref = {BBD_ID_VXT, tag, index, 0, nullptr, 0};
      int r = vxtBbdFindBlock(image, len, &ref);
      if (r != 0) return r;
      // An empty block ends its tag just as a missing one does, so later blocks of that tag are
      // left out.
      if (ref.data == nullptr || ref.length == 0) break;
      blocks->push_back(ref);
    }
  }
  return 0;
}

int vxtBbdDownload(int chip, uint8_t cardType, const uint8_t* image, size_t len) {
  int r = vxtBbdSlstRead(chip);
  if (r != 0) return r;
  std::vector<BbdBlockRef> blocks;
  if ((r = vxtBbdBlocks(image, len, &blocks)) != 0) return r;
  for (const BbdBlockRef& ref : blocks) {
    // A block reaches all present channels before the next block starts. The first error ends the
    // download, and blocks already written are not undone.
    for (int chan = 0; chan < vxtChanCount(cardType, chip); ++chan) {
      if (!vxtChanPresent(chip, chan)) continue;
      if ((r = vxtBbdBlockDispatch(chip, chan, ref.tag, ref.data, ref.length)) != 0) return r;
    }
  }
  return 0;
}
