/*
 * Picks a DXT coefficient set by country code, checks its image and turns its blocks into mailbox
 * commands for the line chips. The choice is shared state: it fixes the file that is loaded and
 * the two gain tables that other code reads through pointers. An image is a chain of tagged blocks
 * split into sections by watermarks, and validation and lookup step through it with the same
 * bounds-checked walk. A download validates the set, gathers its blocks in a fixed tag order, then
 * sends each one to both channels. Run dxtTablesInit first, since it wipes the chip records that a
 * download writes into.
 */
#include "dxt_bbd.h"

#include "dxt.h"
#include "fwfile.h"

const char* const dxtBbdFileNames[4] = {"dxt_bbd_kor_usa.bbd", "dxt_bbd_aus.bbd", "dxt_bbd_south_africa.bbd",
                                        "dxt_bbd_complex.bbd"};
int dxtBbdInUse = DXT_BBD_NONE;
// Both gain pointers stay null until dxtTablesInit or dxtSelectBbd has run.
const int16_t* dxtGainLevelTx = nullptr;
const int16_t* dxtGainLevelRx = nullptr;

namespace {

constexpr int16_t TX_COMMON[9] = {42, 32, 22, 12, 2, -8, -18, -28, -38};
constexpr int16_t RX_COMMON[9] = {-72, -62, -52, -42, -32, -22, -12, -2, 5};
constexpr int16_t TX_AUS[9] = {88, 78, 68, 58, 48, 38, 28, 18, 8};
constexpr int16_t RX_AUS[9] = {-138, -128, -118, -108, -98, -88, -78, -68, -58};
// Indexed by the set number, as dxtBbdFileNames is, so the two arrays must keep the same order.
const char* const SET_NAMES[4] = {"KOR/USA", "AUS", "SOUTH AFRICA", "COMPLEX"};

// The order here is the download order: blocks go out grouped by tag, whatever their order in the
// image.
constexpr uint16_t TAGS[] = {0x1001, 0x1002, 0x1003, 0x1005, 0x1200};
// 29 coefficients plus the address word make 60 payload bytes, inside the 64 of DXT_PAYLOAD_MAX,
// and the count still fits the 5 low bits of that word.
constexpr uint32_t CRAM_CHUNK = 29;
constexpr size_t RING_BYTES = 16, BASIC_BYTES = 24, RAW_HEAD = 4;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void select(int set) {
  dxtBbdInUse = set;
  bool aus = set == DXT_BBD_AUS;
  dxtGainLevelTx = aus ? TX_AUS : TX_COMMON;
  dxtGainLevelRx = aus ? RX_AUS : RX_COMMON;
}

// One block of the walk: its tag, version, data and length, and the offset
// of the next block; false when the header or the data reach past the end.
struct Block {
  uint16_t tag, version;
  const uint8_t* data;
  uint32_t length;
  uint64_t next;
};

// off must not exceed len, or the unsigned subtraction wraps; the callers loop while off < len. A
// watermark has a fixed size, so its length field is ignored. An empty block still moves next past
// its header, so the walk ends.
bool blockAt(const uint8_t* set, size_t len, uint64_t off, Block* b) {
  if (len - off < BBD_HEADER_LEN) return false;
  b->tag = be16(set + off);
  b->version = be16(set + off + 2);
  uint64_t blen = be32(set + off + 4);
  if (b->tag == BBD_TAG_WATERMARK) {
    if (len - off < BBD_WATERMARK_LEN) return false;
    b->data = set + off + BBD_HEADER_LEN;
    b->length = BBD_WATERMARK_LEN - BBD_HEADER_LEN;
    b->next = off + BBD_WATERMARK_LEN;
    return true;
  }
  if (blen > len - off - BBD_HEADER_LEN) return false;
  b->data = set + off + BBD_HEADER_LEN;
  b->length = uint32_t(blen);
  b->next = off + BBD_HEADER_LEN + blen;
  return true;
}

// The data is a 2-byte start address, the coefficients, and two closing bytes that are not sent.
// With len 120 and address 0x100, n is 58 and two commands go out, with address words 0x201D and
// 0x23BD (addresses 0x100 and 0x11D, count 29 each).
int cramCoef(uint8_t slot, int chip, int chan, const uint8_t* d, uint32_t len) {
  uint32_t n = len >= 4 ? (len - 4) / 2 : 0;
  if (n == 0) return DXT_ERR_CRAM_EMPTY;
  uint32_t addr = be16(d);
  for (uint32_t done = 0; done < n;) {
    uint32_t count = n - done < CRAM_CHUNK ? n - done : CRAM_CHUNK;
    DxtCmd c = {};
    c.w[0] = dxtCmd1(1, uint16_t(chan));
    c.w[1] = dxtCmd2(0, 13, 0);
    c.w[2] = uint16_t(((addr + done) & 0x7FF) << 5 | count);
    dxtSwap16Copy(&c.w[3], d + 2 + 2 * done, 2 * count);
    int r = dxtCmdWrite(slot, chip, &c, 2 + 2 * count);
    if (r != 0) return r;
    done += count;
  }
  return 0;
}

int ringCfg(uint8_t slot, int chip, int chan, const uint8_t* d) {
  DxtCmd c = {};
  c.w[0] = dxtCmd1(1, uint16_t(chan));
  c.w[1] = dxtCmd2(0, 5, 18);
  int r = dxtCmdRead(slot, chip, &c, &c, 18);
  if (r != 0) return r;
  // The answer overwrote the request in the same buffer. With the read bit left set, dxtCmdWrite
  // would neither set the length nor send this as a write.
  c.w[0] &= uint16_t(~DXT_CMD1_RW);
  // Keeps the chip's top two bits and low byte and takes six bits from the block: 0xC512 read back
  // with d[0] = 0x2A gives 0xEA12.
  c.w[2] = uint16_t(((c.w[2] >> 8 & 0xC0) | (d[0] & 0x3F)) << 8 | (c.w[2] & 0xFF));
  dxtSwap16Copy(&c.w[3], d + 2, 14);
  c.w[10] = 0;
  // Stored before the write, so the template holds the new block even if the chip refuses the
  // command.
  dxtChips[chip].ch[chan].ringTemplate = c;
  return dxtCmdWrite(slot, chip, &c, 18);
}

int basicCfg(uint8_t slot, int chip, int chan, const uint8_t* d, uint16_t v) {
  DxtCmd c = {};
  c.w[0] = dxtCmd1(1, uint16_t(chan));
  c.w[1] = dxtCmd2(0, 4, 24);
  int r = dxtCmdRead(slot, chip, &c, &c, 24);
  if (r != 0) return r;
  c.w[0] &= uint16_t(~DXT_CMD1_RW);
  if (v != 1 && v != 3) DXT_LOG(ULOG_DEB2, "DXT BBD Dwld: unknown Basic Cfg block version");
  uint8_t w1lo = uint8_t((d[1] & 0xF0) | (c.w[2] & 0x0F));
  // Bits 0x28 are left clear here, so the additions below cannot carry. With 0x15 from the chip
  // and d[3] = 0xE8 the base is 0xD5; version 1 makes it 0xDD, version 3 0xFD, and an unknown
  // version leaves it.
  uint8_t w2lo = uint8_t((c.w[3] & 0x17) | (d[3] & 0xC0));
  if (v == 1) w2lo = uint8_t(w2lo + 0x08);
  if (v == 3) w2lo = uint8_t(w2lo + (d[3] & 0x28));
  uint8_t w3hi = v == 3 ? d[4] : uint8_t(d[4] & 0x0F);
  // Version 3 also copies bit 4 of d[5] into bit 3 and keeps bit 0: 0x31 becomes 0x39, where other
  // versions give 0x30.
  uint8_t w3lo = v == 3 ? uint8_t((d[5] & 0xF0) | ((d[5] >> 1) & 0x08) | (d[5] & 0x01)) : uint8_t(d[5] & 0xF0);
  c.w[2] = uint16_t(d[0] << 8 | w1lo);
  c.w[3] = uint16_t(d[2] << 8 | w2lo);
  c.w[4] = uint16_t(w3hi << 8 | w3lo);
  dxtSwap16Copy(&c.w[5], d + 6, 18);
  return dxtCmdWrite(slot, chip, &c, 24);
}

int rawCmd(uint8_t slot, int chip, int chan, const uint8_t* d, uint32_t len) {
  // The length test comes first because d[3] is read only once four bytes exist; the payload limit
  // keeps the copy inside the command buffer.
  if (len < RAW_HEAD || d[3] > DXT_PAYLOAD_MAX || len - RAW_HEAD < d[3]) return DXT_ERR_ARG;
  DxtCmd c = {};
  // Drops the read bit and puts the target channel in place of the block's own: bytes 0x81 0x0F
  // for channel 1 give 0x0101.
  c.w[0] = uint16_t((d[0] & 0x7F) << 8 | (d[1] & 0xF0) | (chan & 0xF));
  c.w[1] = uint16_t(d[2] << 8 | d[3]);
  dxtCopySwap16(&c.w[2], d + RAW_HEAD, d[3]);
  return dxtCmdWrite(slot, chip, &c, d[3]);
}

}  // namespace

// Changes only the selection and the gain tables; the chips keep their coefficients until a set is
// downloaded.
void dxtSelectBbd(uint16_t countryCode) {
  int set = countryCode == 82 || countryCode == 1 ? DXT_BBD_KOR_USA
            : countryCode == 27                   ? DXT_BBD_SOUTH_AFRICA
            : countryCode == 61                   ? DXT_BBD_AUS
                                                  : DXT_BBD_COMPLEX;
  select(set);
  DXT_LOG(ULOG_INFO, "4FXS BBD was set to %s", SET_NAMES[set]);
}

void dxtTablesInit() {
  for (DxtChip& c : dxtChips) c = DxtChip{};
  select(DXT_BBD_KOR_USA);
}

int dxtBbdFileCheck(const uint8_t* data, size_t len, std::string* why) {
  DxtBbdCheck r = dxtBbdValidate(data, len, BBD_ID_DXT);
  if (r == DXT_BBD_VALID) return 1;
  *why = "not a DXT coefficient set (check " + std::to_string(int(r)) + ")";
  return 0;
}

int dxtBbdLoadInUse(std::vector<uint8_t>* image) {
  image->clear();
  // With no set selected this returns 1 and leaves the image empty, so a caller has to check for
  // an empty image as well.
  if (dxtBbdInUse < DXT_BBD_KOR_USA || dxtBbdInUse > DXT_BBD_COMPLEX) return 1;
  return fwImageLoad(dxtBbdFileNames[dxtBbdInUse], DXT_BBD_SET_SIZE, dxtBbdFileCheck, image);
}

// Walks the whole image, past the end block too, so stray bytes after it that form no full block
// yield DXT_BBD_TRUNCATED. Data blocks count only once the watermark with the wanted id has been
// met.
DxtBbdCheck dxtBbdValidate(const uint8_t* set, size_t len, uint32_t id) {
  if (set == nullptr || len == 0) return DXT_BBD_NO_SET;
  int marks = 0, matches = 0, ends = 0, data = 0;
  for (uint64_t off = 0; off < len;) {
    Block b;
    if (!blockAt(set, len, off, &b)) return DXT_BBD_TRUNCATED;
    if (b.tag == BBD_TAG_WATERMARK) {
      ++marks;
      if (be32(b.data) != BBD_WATERMARK_MARKER) return DXT_BBD_BAD_WATERMARK;
      if (be32(b.data + 4) == id) ++matches;
    } else if (b.tag == DXT_BBD_TAG_END) {
      ++ends;
    } else if (matches == 1) {
      ++data;
    }
    off = b.next;
  }
  if (marks == 0) return DXT_BBD_NO_WATERMARK;
  if (matches == 0) return DXT_BBD_ID_NOT_FOUND;
  if (matches > 1) return DXT_BBD_ID_TWICE;
  if (ends == 0) return DXT_BBD_NO_END;
  if (ends > 1) return DXT_BBD_END_TWICE;
  if (data == 0) return DXT_BBD_NO_DATA;
  return DXT_BBD_VALID;
}

// The caller fills in id, tag and index; the rest is output, and null data means not found. Index
// counts from 0 among blocks of that tag in sections with the id, so index 2 skips two matches.
void dxtBbdFindBlock(const uint8_t* set, size_t len, BbdBlockRef* ref) {
  ref->version = 0;
  ref->data = nullptr;
  ref->length = 0;
  if (set == nullptr || len == 0) return;
  bool inSection = false;
  uint32_t passed = 0;
  for (uint64_t off = 0; off < len;) {
    Block b;
    if (!blockAt(set, len, off, &b)) return;
    if (b.tag == BBD_TAG_WATERMARK) {
      inSection = be32(b.data + 4) == ref->id;
    } else if (inSection && b.tag == ref->tag) {
      if (passed == ref->index) {
        ref->version = b.version;
        ref->data = b.data;
        ref->length = b.length;
        return;
      }
      ++passed;
    }
    off = b.next;
  }
}

// Every handler is given only blocks at least as long as what it reads.
int dxtBbdBlock(uint8_t slot, int chip, int chan, const BbdBlockRef* ref) {
  if (!dxtChanOk(slot, chip, chan) || ref == nullptr || ref->data == nullptr) return DXT_ERR_ARG;
  const uint8_t* d = ref->data;
  uint32_t len = ref->length;
  switch (ref->tag) {
    case 0x1001:
      return cramCoef(slot, chip, chan, d, len);
    // Accepted without sending anything, so a set containing this tag does not fail the download.
    case 0x1002:
      return 0;
    case 0x1003:
      return len < RING_BYTES ? DXT_ERR_ARG : ringCfg(slot, chip, chan, d);
    case 0x1005:
      return len < BASIC_BYTES ? DXT_ERR_ARG : basicCfg(slot, chip, chan, d, ref->version);
    case 0x1200:
      return rawCmd(slot, chip, chan, d, len);
    default:
      DXT_LOG(ULOG_DEB2, "DXT device driver WARNING: unsupported block tag 0x%04X", ref->tag);
      return 0;
  }
}

// The collected references point into set, so that buffer must outlive the list.
int dxtBbdBlocks(uint8_t slot, int chip, const uint8_t* set, size_t len, std::vector<BbdBlockRef>* blocks) {
  blocks->clear();
  DxtBbdCheck v = dxtBbdValidate(set, len, BBD_ID_DXT);
  if (v != DXT_BBD_VALID) {
    DXT_LOG(ULOG_DEB2, "DXT slot:%02X chip:%02X BBD set refused (check %d)", slot, chip, int(v));
    return DXT_ERR_BBD_INVALID;
  }
  for (uint16_t tag : TAGS) {
    for (uint16_t index = 0; index < DXT_BBD_BLOCKS_PER_TAG; ++index) {
      BbdBlockRef ref = {BBD_ID_DXT, tag, index, 0, nullptr, 0};
      dxtBbdFindBlock(set, len, &ref);
      // A missing or empty block ends the list for this tag, and the search moves on to the next
      // tag.
      if (ref.data == nullptr || ref.length == 0) break;
      blocks->push_back(ref);
    }
  }
  return 0;
}

int dxtBbdDownload(uint8_t slot, int chip, const uint8_t* set, size_t len) {
  std::vector<BbdBlockRef> blocks;
  int r = dxtBbdBlocks(slot, chip, set, len, &blocks);
  if (r != 0) return r;
  // Stops at the first failure and reports DXT_ERR_BBD_BLOCK in place of the handler's own code;
  // blocks already written stay in the chip.
  for (const BbdBlockRef& ref : blocks)
    for (int chan = 0; chan < DXT_CHAN_MAX; ++chan)
      if (dxtBbdBlock(slot, chip, chan, &ref) != 0) return DXT_ERR_BBD_BLOCK;
  return 0;
}
