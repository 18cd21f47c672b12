/*
 * Brings up the chips of one card slot as a resumable state machine: each call to dxtSlotInitStep
 * runs a step through the phase table and returns, with the position kept in file-level state.
 * Before a chip is touched its images are loaded; the phases then reset the slot, download
 * firmware, load an optional table, send configuration and coefficients, and set up the channels.
 * Each phase relies on what earlier ones left in that state or in dxtChips, so their order
 * matters. The shared state holds one card at a time. The same low-level helpers also serve the
 * blocking DXT_DwldFirmware and dxtTableLoad, which finish within one call.
 */
#include "dxt_init.h"

#include "chip_deadline.h"
#include "dxt.h"
#include "dxt_bbd.h"
#include "dxt_feature.h"
#include "fwfile.h"
#include "va_mem.h"
#include "vxt_init.h"

namespace {

constexpr uint16_t BOOT_DOWNLOAD = 0x0003, BOOT_TABLE = 0x0006, BOOT_TABLE_END = 0x0007, BOOT_RUN = 0x0000;
constexpr uint16_t BOOT_READY = 0x0010;
constexpr uint16_t CFG_DOWNLOAD = 0x0080, CFG_RUN = 0x0002;
constexpr uint16_t IEN1_BITS = 0x8001, IEN2_BITS = 0x0B03;
constexpr int READY_READS = 5;
// Each unsuccessful read is followed by a 2 ms sleep, so a firmware that never starts is given up
// after about 202 ms.
constexpr int START_READS = 101;
constexpr size_t FW_PIECE = 64;
// One less than a section: 29 + 1 = 30 words, ten entries of three words. A section is 60 bytes
// and so fits the FW_PIECE room that inboxWords waits for.
constexpr size_t TABLE_FLUSH_WORDS = 29;
constexpr DxtPcmIfSettings BRING_UP_PCM = {0, 3, 0, 0, 1, 1, 1, 0, 0};

void sleepMs(uint32_t ms) { dxtSleepUs(ms * 1000); }

// Builds a command from two header words and the payload after them. len counts payload bytes and
// is not derived from w: one word goes with 2, two words with 4. Words not listed stay zero, which
// is how an 18-byte template can be given as an empty list. The list must fit behind the header in
// DxtCmd.
DxtCmd cmd(uint16_t cmdClass, uint16_t mod, uint16_t ecmd, int chan, uint16_t len, std::initializer_list<uint16_t> w) {
  DxtCmd c = {};
  c.w[0] = dxtCmd1(cmdClass, uint16_t(chan));
  c.w[1] = dxtCmd2(mod, ecmd, len);
  size_t i = 2;
  for (uint16_t x : w) c.w[i++] = x;
  return c;
}

// The command is taken by value, so the write works on a private copy and cached commands are not
// involved. The length to send comes from the header word that cmd built.
int sendNew(uint8_t slot, int chip, DxtCmd c) { return dxtCmdWrite(slot, chip, &c, dxtHdrLen(c.w[1])); }

// A chip whose ready bit never shows is reported and brought up all the
// same: the revision read that follows finds out whether it answers.
void readyWait(uint8_t slot, int chip) {
  for (int i = 0; i < READY_READS; ++i) {
    uint16_t v = 0;
    // 0xFFFF is excluded on its own because it also has the ready bit set; an all-ones read would
    // otherwise pass as ready.
    if (dxtRegRead16(slot, chip, DXT_BOOT, &v) == 0 && v != 0xFFFF && (v & BOOT_READY)) return;
    // No sleep after the last read, so five reads cost about 8 ms of waiting.
    if (i + 1 < READY_READS) sleepMs(2);
  }
  DXT_LOG(ULOG_WARN, "[DXT] SLOT:%02X CHIP:%02X ready bit not set: bring-up goes on", slot, chip);
}

// Waits for inbox room and writes host words to the command inbox.
int inboxWords(uint8_t slot, int chip, const uint16_t* words, size_t count) {
  // Waits for a full piece of room even when fewer words follow, so count must not exceed FW_PIECE
  // / 2, which is 32 words.
  if (dxtWaitInbox(slot, chip, FW_PIECE) != 0) return DXT_ERR_FW_XFER_WAIT;
  if (dxtRegWrite(slot, chip, DXT_CMD_BOX, words, count * 2) != 0) return DXT_ERR_FW_XFER_WAIT;
  return 0;
}

// Boot mode and boot reset before the transfer.
void fwBegin(uint8_t slot, int chip) {
  dxtRegWrite16(slot, chip, DXT_BOOT, BOOT_DOWNLOAD);
  dxtRegWrite16(slot, chip, DXT_CFG, CFG_DOWNLOAD);
  dxtChips[chip].flags &= ~DXT_FLAG_SLEEP_SEEN;
}

// One piece of the image between two inbox waits.  Every group of four
// image bytes b0 b1 b2 b3 travels as b2 b3 b0 b1.
int fwPiece(uint8_t slot, int chip, const uint8_t* image, size_t len, size_t index) {
  // index * FW_PIECE must be below len, or the subtraction on the next line wraps. With 2288 bytes
  // the last index is 35: off is 2240 and the piece is 48 bytes. Both firmware sizes are multiples
  // of four, so the word pairs swapped below are complete.
  size_t off = index * FW_PIECE;
  size_t piece = len - off < FW_PIECE ? len - off : FW_PIECE;
  uint16_t words[FW_PIECE / 2];
  dxtSwap16Copy(words, image + off, piece);
  dxtSwapWordPairs(words, piece / 2);
  if (inboxWords(slot, chip, words, piece / 2) != 0) return DXT_ERR_FW_XFER_WAIT;
  // The second wait makes a chip that stops draining its inbox fail at this piece, including the
  // last one, which has no following piece to notice it.
  return dxtWaitInbox(slot, chip, FW_PIECE) != 0 ? DXT_ERR_FW_XFER_WAIT : 0;
}

// One read of the start wait: whether the firmware runs.
bool startSeen(uint8_t slot, int chip) {
  uint16_t v = 0;
  // The shift binds before the mask, so this tests bits 4 to 7 for the value 4: 0x0040 passes,
  // 0xFFFF gives 15 and does not. A failed read counts as not started yet.
  return dxtRegRead16(slot, chip, DXT_BOOT_STATE, &v) == 0 && (v >> 4 & 0xF) == 4;
}

// One table record at off: false when it reaches past the image or has an
// unknown type.  *count 0 ends the image.
struct TableRecord {
  uint8_t count, type;
  uint16_t addr;
  // Points into the image being walked, so the image must outlive the record.
  const uint8_t* entries;
  size_t next;
};

bool tableRecord(const uint8_t* t, size_t len, size_t off, TableRecord* r) {
  if (off >= len) return false;
  r->count = t[off];
  // The end mark is a single zero byte, so it is accepted before the four-byte header is required.
  // The other fields keep their old values in that case.
  if (r->count == 0) return true;
  if (len - off < 4) return false;
  r->type = t[off + 1];
  r->addr = uint16_t(t[off + 2] << 8 | t[off + 3]);
  // Bytes per entry by type: 0 has three, 1 has two, 2 has none and consists of addresses only.
  // SIZE_MAX marks an unknown type.
  size_t entry = r->type == 0 ? 3 : r->type == 1 ? 2 : r->type == 2 ? 0 : SIZE_MAX;
  // The header check above guarantees len - off is at least 4, so this subtraction cannot wrap.
  // For count 5 and type 0 the record needs 15 entry bytes, and next becomes off + 19.
  if (entry == SIZE_MAX || size_t(r->count) * entry > len - off - 4) return false;
  r->entries = t + off + 4;
  r->next = off + 4 + size_t(r->count) * entry;
  return true;
}

// The table's words, three an entry, in order; the boot register set to
// table load.  Returns their 16-bit sum.
uint16_t tableBegin(uint8_t slot, int chip, const uint8_t* table, size_t len, std::vector<uint16_t>* words) {
  dxtRegWrite16(slot, chip, DXT_BOOT, BOOT_TABLE);
  words->clear();
  uint16_t sum = 0;
  TableRecord rec{};
  // Records start at offset 2; the first two bytes are not read here. A record that tableRecord
  // refuses ends the loop just as the end mark does, without an error, so dxtTableCheck is what
  // reports a malformed table.
  for (size_t off = 2; table != nullptr && tableRecord(table, len, off, &rec) && rec.count != 0; off = rec.next) {
    for (uint32_t k = 0; k < rec.count; ++k) {
      const uint8_t* e = rec.entries + (rec.type == 0 ? 3 * k : 2 * k);
      // Each entry becomes address, first data word, second data word. For type 0 at address
      // 0x0100, bytes 12 34 56 give 0x0100, 0x1234, 0x5600 and add 0x6934 to the sum; the next
      // entry has address 0x0101. Type 1 leaves the third word zero, type 2 both data words. The
      // zeros are sent too.
      uint16_t entry[3] = {uint16_t(rec.addr + k), 0, 0};
      if (rec.type == 0) entry[2] = uint16_t(e[2] << 8);
      if (rec.type != 2) entry[1] = uint16_t(e[0] << 8 | e[1]);
      for (uint16_t w : entry) {
        words->push_back(w);
        sum = uint16_t(sum + w);
      }
    }
  }
  return sum;
}

// The words go to the inbox a section of ten entries at a time, each after
// a wait for room.
constexpr size_t TABLE_SECTION_WORDS = TABLE_FLUSH_WORDS + 1;
int tableSectionCount(const std::vector<uint16_t>& words) {
  // Rounds up: 33 words make two sections, the second with 3 words. No words make no section.
  return int((words.size() + TABLE_SECTION_WORDS - 1) / TABLE_SECTION_WORDS);
}
int tableSection(uint8_t slot, int chip, const std::vector<uint16_t>& words, int section) {
  // section must be below tableSectionCount, or the remaining length wraps.
  size_t off = size_t(section) * TABLE_SECTION_WORDS;
  size_t n = words.size() - off < TABLE_SECTION_WORDS ? words.size() - off : TABLE_SECTION_WORDS;
  return inboxWords(slot, chip, words.data() + off, n);
}

// The last wait, the end of the load and the chip's checksum against ours.
int tableEnd(uint8_t slot, int chip, uint16_t sum) {
  // The last section must have left the inbox before the load is ended, or the chip's checksum
  // could be read too early.
  if (dxtWaitInbox(slot, chip, FW_PIECE) != 0) return DXT_ERR_FW_XFER_WAIT;
  dxtRegWrite16(slot, chip, DXT_BOOT, BOOT_TABLE_END);
  // Starts at 0 so that a failed read compares as 0 and is reported as a mismatch unless our sum
  // is 0 as well.
  uint16_t chipSum = 0, end = 0;
  dxtRegRead16(slot, chip, DXT_BOOT_CSUM, &chipSum);
  dxtRegWrite16(slot, chip, DXT_BOOT_CSUM, 0);
  dxtRegRead16(slot, chip, DXT_BOOT_END, &end);
  return chipSum != sum ? DXT_ERR_TABLE_CSUM : 0;
}

int chipFail(uint8_t slot, int chip, int code) {
  DXT_LOG_PRINT(ULOG_MIN, "[DXT] SLOT:%02X CHIP:%02X DXT_InitChip Fail. Error Code:%02X", slot, chip, code);
  return code;
}

// The configuration and interrupt-enable writes do not decide the chip's
// bring-up: a chip that did not take one fails the commands that follow.
// A failed write is reported and the bring-up goes on.
void cfgWrite(uint8_t slot, int chip, uint8_t reg, uint16_t value, const char* name) {
  if (dxtRegWrite16(slot, chip, reg, value) != 0)
    DXT_LOG(ULOG_WARN, "[DXT] SLOT:%02X CHIP:%02X %s write failed: bring-up goes on", slot, chip, name);
}

void irqEnable(uint8_t slot, int chip) {
  DxtChip& c = dxtChips[chip];
  // The bits are added to the shadow rather than written alone, so enables already recorded there
  // stay set.
  c.ien1Shadow = uint16_t(c.ien1Shadow | IEN1_BITS);
  c.ien2Shadow = uint16_t(c.ien2Shadow | IEN2_BITS);
  cfgWrite(slot, chip, DXT_IEN1, c.ien1Shadow, "IEN1");
  cfgWrite(slot, chip, DXT_IEN2, c.ien2Shadow, "IEN2");
}

int chipCfgInit(uint8_t slot, int chip) {
  // Two commands go to each channel, then two more are sent once with channel 0. The first one
  // that fails ends the sequence.
  for (int ch = 0; ch < DXT_CHAN_MAX; ++ch) {
    if (sendNew(slot, chip, cmd(6, 0, 15, ch, 2, {0x025C})) != 0) return DXT_ERR_CHIP_CFG;
    if (sendNew(slot, chip, cmd(6, 0, 14, ch, 2, {0x0000})) != 0) return DXT_ERR_CHIP_CFG;
  }
  if (sendNew(slot, chip, cmd(6, 0, 13, 0, 2, {0x0000})) != 0) return DXT_ERR_CHIP_CFG;
  return sendNew(slot, chip, cmd(6, 0, 12, 0, 2, {0xF8F8})) != 0 ? DXT_ERR_CHIP_CFG : 0;
}

// The card being brought up: its settings, the chip in progress with its
// images and table words, and where that chip stands.
struct DxtRun {
  uint8_t slot, pcmCoding, firstTs;
  int chip;
  bool chipLoaded;
  DxtImages img;
  // Points at fwA or fwB inside img, so it is valid only while img is kept; chipBegin chooses it
  // anew for each chip.
  const std::vector<uint8_t>* fw;
  bool table;
  std::vector<uint16_t> tableWords;
  uint16_t tableSum;
  std::vector<BbdBlockRef> blocks;
};
DxtRun run;
ChipProgress at;
bool running = false;

using Unit = ChipUnitResult;

// Unit count for phases that consist of a single unit.
int once(const DxtRun&) { return 1; }

// A failure of DXT_InitChip's part: its line, then the card's line.
Unit initChipFail(const DxtRun& r, int code) {
  chipFail(r.slot, r.chip, code);
  DXT_LOG_PRINT(ULOG_MIN, "SLOT:0x%02X CHIP:0x%02X Chip Basic Initial Fail. Error Type:0x%02X", r.slot, r.chip,
                code);
  return CHIP_UNIT_FAIL;
}
// Whichever step failed, the card's line shows DXT_ERR_FW; a start timeout can be told from a
// transfer failure by the extra line startRead prints. DXT_DwldFirmware returns the specific code
// instead.
Unit fwFail(const DxtRun& r, int code) {
  DXT_LOG_PRINT(ULOG_MIN, "DXT slot:%02X, chip:%02X INFO: DXT_DwldFirmware returned an error", r.slot, r.chip);
  (void)code;
  return initChipFail(r, DXT_ERR_FW);
}

// Power and reset of the slot before chip 0.
int slotReset(const DxtRun& r) { return r.chip == 0 ? 3 : 0; }
// Unit 0 writes the slot's power register, unit 1 writes 0x00 to its reset register and unit 2
// writes 0xFF, with 100 ms after each. slotReset gives chip 1 no units, because repeating this
// would undo the bring-up of chip 0.
Unit slotResetUnit(DxtRun& r, int index) {
  if (index == 0) {
    cliPrint("SLOT:0x%02X 4SLI Initial Start.", r.slot);
    vaMemWrite(DXT_POWER_REG + r.slot, 0x00);
  } else {
    vaMemWrite(DXT_RESET_REG + r.slot, index == 1 ? 0x00 : 0xFF);
  }
  sleepMs(100);
  return CHIP_UNIT_NEXT;
}

Unit chipBegin(DxtRun& r, int) {
  if (!dxtChipOk(r.slot, r.chip)) return initChipFail(r, DXT_ERR_ARG);
  // The cached state must be fresh: a DXT_FLAG_PCM_IF left from an earlier bring-up would make
  // dxtPcmIfConfig refuse with DXT_ERR_STATE.
  dxtChips[r.chip] = DxtChip{};
  readyWait(r.slot, r.chip);
  if (dxtRevisionRead(r.slot, r.chip) != 0) return initChipFail(r, DXT_ERR_REVISION);
  // Revision 3 takes image A, every other value image B, so the revision must be read before the
  // download.
  r.fw = dxtChips[r.chip].revision == 3 ? &r.img.fwA : &r.img.fwB;
  fwBegin(r.slot, r.chip);
  return CHIP_UNIT_NEXT;
}

// Rounds up, so 2288 bytes give 36 pieces and 33776 give 528. r.fw is set in chipBegin, which
// therefore has to run before this count is asked for.
int fwPieces(const DxtRun& r) { return int((r.fw->size() + FW_PIECE - 1) / FW_PIECE); }
Unit fwPieceUnit(DxtRun& r, int piece) {
  if (fwPiece(r.slot, r.chip, r.fw->data(), r.fw->size(), size_t(piece)) != 0) return fwFail(r, DXT_ERR_FW_XFER);
  return CHIP_UNIT_NEXT;
}

int startReads(const DxtRun&) { return START_READS; }
Unit startRead(DxtRun& r, int read) {
  // Ends the phase early, so the remaining reads are skipped as soon as the firmware runs.
  if (startSeen(r.slot, r.chip)) return CHIP_UNIT_PHASE_DONE;
  sleepMs(2);
  if (read + 1 < START_READS) return CHIP_UNIT_NEXT;
  DXT_LOG_PRINT(ULOG_DEB2, "Start FW Dwld Timeout");
  return fwFail(r, DXT_ERR_FW_START);
}

Unit fwEnd(DxtRun& r, int) {
  dxtChips[r.chip].flags |= DXT_FLAG_FW;
  // Read again now that the firmware runs; the table decision below uses this answer, not the one
  // that chose the image.
  if (dxtRevisionRead(r.slot, r.chip) != 0) return initChipFail(r, DXT_ERR_REVISION);
  const DxtChip& c = dxtChips[r.chip];
  // Set for each chip, so a table chosen for one chip does not carry over. When false, both table
  // phases have zero units.
  r.table = c.revision == 2 && (c.capability & 1);
  if (r.table) r.tableSum = tableBegin(r.slot, r.chip, r.img.table.data(), r.img.table.size(), &r.tableWords);
  return CHIP_UNIT_NEXT;
}

// The table goes out a section (ten entries) a unit.
int tableSections(const DxtRun& r) { return r.table ? tableSectionCount(r.tableWords) : 0; }
Unit tableSectionUnit(DxtRun& r, int section) {
  if (tableSection(r.slot, r.chip, r.tableWords, section) != 0) return initChipFail(r, DXT_ERR_FW_XFER_WAIT);
  return CHIP_UNIT_NEXT;
}

int tableEnding(const DxtRun& r) { return r.table ? 1 : 0; }
Unit tableEndUnit(DxtRun& r, int) {
  int code = tableEnd(r.slot, r.chip, r.tableSum);
  return code != 0 ? initChipFail(r, code) : CHIP_UNIT_NEXT;
}

Unit chipCfgBegin(DxtRun& r, int) {
  DxtChip& c = dxtChips[r.chip];
  // The run bit joins the bits already in the shadow, and the shadow keeps what was written for
  // later changes.
  c.cfgShadow = uint16_t(c.cfgShadow | CFG_RUN);
  cfgWrite(r.slot, r.chip, DXT_CFG, c.cfgShadow, "DXT_CFG");
  // Must come before the channel phase: dxtChanInit's operations change and send the cached
  // commands built here.
  dxtInitChanCmds(r.slot, r.chip, r.pcmCoding, r.firstTs);
  irqEnable(r.slot, r.chip);
  // Fills r.blocks, from which bbdUnits takes its count. This has to be done before the
  // coefficient phase starts.
  if (dxtBbdBlocks(r.slot, r.chip, r.img.bbd.data(), r.img.bbd.size(), &r.blocks) != 0)
    return initChipFail(r, DXT_ERR_BBD);
  return CHIP_UNIT_NEXT;
}

// One coefficient block on one channel.
int bbdUnits(const DxtRun& r) { return int(r.blocks.size()) * DXT_CHAN_MAX; }
Unit bbdUnit(DxtRun& r, int index) {
  // The index runs through the channels first, then the blocks. With two channels, index 5 is
  // block 2 on channel 1.
  const BbdBlockRef& b = r.blocks[size_t(index / DXT_CHAN_MAX)];
  if (dxtBbdBlock(r.slot, r.chip, index % DXT_CHAN_MAX, &b) != 0) return initChipFail(r, DXT_ERR_BBD);
  return CHIP_UNIT_NEXT;
}

Unit chipCfgEnd(DxtRun& r, int) {
  if (chipCfgInit(r.slot, r.chip) != 0) return initChipFail(r, DXT_ERR_CHIP_CFG);
  dxtChips[r.chip].flags |= DXT_FLAG_INIT;
  // Written only after the configuration commands have been accepted, and before the PCM interface
  // is set.
  dxtRegWrite16(r.slot, r.chip, DXT_BOOT, BOOT_RUN);
  int code = dxtPcmIfInit(r.slot, r.chip);
  if (code != 0) {
    DXT_LOG_PRINT(ULOG_MIN, "SLOT:0x%02X CHIP:0x%02X PCM Configuration Setting Fail. Error Type:0x%02X", r.slot,
                  r.chip, code);
    return CHIP_UNIT_FAIL;
  }
  return CHIP_UNIT_NEXT;
}

int chans(const DxtRun&) { return DXT_CHAN_MAX; }
Unit chanUnit(DxtRun& r, int chan) {
  // dxtChanInit has already logged which setting failed, so no further card line is printed here.
  if (dxtChanInit(r.slot, r.chip, chan) != 0) return CHIP_UNIT_FAIL;
  dxtChips[r.chip].ch[chan].digitWr = 0;
  dxtChips[r.chip].ch[chan].digitRd = 0;
  return CHIP_UNIT_NEXT;
}

// One chip: the slot's power and reset before chip 0, then the chip's
// bring-up with the firmware a piece a unit, the table a section a unit and
// the coefficients a block and channel a unit, the PCM interface and both
// channels.
const ChipPhase<DxtRun> CHIP_PHASES[] = {
    {slotReset, slotResetUnit}, {once, chipBegin},        {fwPieces, fwPieceUnit},     {startReads, startRead},
    {once, fwEnd},              {tableSections, tableSectionUnit}, {tableEnding, tableEndUnit}, {once, chipCfgBegin},
    {bbdUnits, bbdUnit},        {once, chipCfgEnd},       {chans, chanUnit},
};
constexpr int CHIP_PHASE_COUNT = sizeof CHIP_PHASES / sizeof CHIP_PHASES[0];

std::string chipsUpText(int chip) {
  // For chip 0 the images are refused before the slot's power and reset are written, so the card
  // is as it was. For chip 1 the text tells that chip 0 is already running.
  return chip == 0 ? "card left untouched" : "chip 0 up, chip " + std::to_string(chip) + " left untouched";
}

// The images are checked again before each chip: a file changed between
// two chips fails the card rather than loading a mix.
bool chipImagesLoad(DxtRun& r) {
  // The slot is checked first because slotResetUnit adds it to register addresses before chipBegin
  // gets to its own check. A slot out of range is reported by the same line as unusable images.
  if (r.slot < DXT_SLOT_MAX && dxtImagesLoad(&r.img)) return true;
  DXT_LOG(ULOG_MIN, "SLOT:0x%02X DXT images not usable: %s", r.slot, chipsUpText(r.chip).c_str());
  return false;
}

int cardEnd(int result) {
  // With running cleared, the next dxtSlotInitStep starts from chip 0 even when start is false.
  // The image and word buffers are given up on success and failure alike.
  running = false;
  run.img = DxtImages{};
  run.tableWords.clear();
  run.blocks.clear();
  return result;
}

}  // namespace

int dxtTableCheck(const uint8_t* data, size_t len, std::string* why) {
  TableRecord r{};
  // Walks the records as tableBegin does. It ends because every accepted record moves off forward
  // by at least 4; a table without an end mark runs past len and is refused. why must not be null.
  for (size_t off = 2;; off = r.next) {
    if (!tableRecord(data, len, off, &r)) {
      *why = "table record at " + std::to_string(off) + " past the end or of an unknown type";
      return 0;
    }
    if (r.count == 0) return 1;
  }
}

int dxtImagesLoad(DxtImages* img) {
  auto table = [](const uint8_t* d, size_t n, std::string* why) { return dxtTableCheck(d, n, why); };
  // Stops at the first refusal, so the images after it are not loaded. Only the table is given a
  // content check here.
  return fwImageLoad(DXT_FW_A_FILE, DXT_FW_A_SIZE, nullptr, &img->fwA) &&
         fwImageLoad(DXT_FW_B_FILE, DXT_FW_B_SIZE, nullptr, &img->fwB) &&
         fwImageLoad(DXT_TABLE_FILE, DXT_TABLE_SIZE, table, &img->table) && dxtBbdLoadInUse(&img->bbd);
}

int dxtSlotInitStep(uint8_t slot, uint8_t pcmCoding, uint8_t firstTs, bool start) {
  // The arguments are taken only when a bring-up begins. A call with start false during a running
  // one continues the stored slot and ignores those passed in.
  if (start || !running) {
    run.slot = slot;
    run.pcmCoding = pcmCoding;
    run.firstTs = firstTs;
    run.chip = 0;
    run.chipLoaded = false;
    running = true;
  }
  // True once per chip: the images are loaded and the phase position reset in the same call that
  // runs the chip's first step.
  if (!run.chipLoaded) {
    if (!chipImagesLoad(run)) return cardEnd(2);
    run.chipLoaded = true;
    at = ChipProgress{};
  }
  switch (vornChipStep(run, at, CHIP_PHASES, CHIP_PHASE_COUNT)) {
    case CHIP_STEP_MORE:
      return VORN_INIT_MORE;
    case CHIP_STEP_FAIL:
      return cardEnd(2);
    // The step helper reports running past its guard without a line of its own kind here, so
    // initChipFail prints one with DXT_ERR_DEADLINE before the card ends.
    case CHIP_STEP_PAST_GUARD:
      initChipFail(run, DXT_ERR_DEADLINE);
      return cardEnd(2);
    case CHIP_STEP_DONE:
      break;
  }
  // Cleared so that the next chip loads its images again. The card is done only when the chip
  // count is reached.
  run.chipLoaded = false;
  if (++run.chip < DXT_CHIP_MAX) return VORN_INIT_MORE;
  DXT_LOG(ULOG_INFO, "SLOT:0x%02X INITIAL SUCCESS", run.slot);
  cliPrint("SLOT:0x%02X INITIAL SUCCESS", run.slot);
  return cardEnd(1);
}

// The whole download in one blocking call, with the same pieces and start reads as the stepped
// phases. It neither reads the revision nor chooses an image; the caller does both.
int DXT_DwldFirmware(uint8_t slot, int chip, const uint8_t* image, size_t len) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  fwBegin(slot, chip);
  // A null image takes the common failure exit below, after boot mode has already been entered.
  int r = image == nullptr ? DXT_ERR_FW_XFER : 0;
  for (size_t piece = 0; r == 0 && piece * FW_PIECE < len; ++piece)
    if (fwPiece(slot, chip, image, len, piece) != 0) r = DXT_ERR_FW_XFER;
  if (r == 0) {
    int read = 0;
    while (read < START_READS && !startSeen(slot, chip)) {
      sleepMs(2);
      ++read;
    }
    if (read == START_READS) {
      DXT_LOG_PRINT(ULOG_DEB2, "Start FW Dwld Timeout");
      r = DXT_ERR_FW_START;
    }
  }
  if (r != 0) {
    DXT_LOG_PRINT(ULOG_MIN, "DXT slot:%02X, chip:%02X INFO: DXT_DwldFirmware returned an error", slot, chip);
    return r;
  }
  dxtChips[chip].flags |= DXT_FLAG_FW;
  return 0;
}

int dxtRevisionRead(uint8_t slot, int chip) {
  DxtCmd c = cmd(1, 0, 0, 0, 6, {});
  DxtCmd answer = {};
  int r = dxtCmdRead(slot, chip, &c, &answer, 6);
  if (r != 0) {
    DXT_LOG_PRINT(ULOG_MIN, "[DXT] SLOT:%02X CHIP:%02X Revision Read Error. Error Code:%02X", slot, chip, r);
    return r;
  }
  // The revision is the top six bits of the first answer word: 0x0C00 gives 3, 0x0800 gives 2. The
  // capability is bit 3 of the third word, so it is 0 or 1. After a failed read both keep their
  // old values.
  dxtChips[chip].revision = uint8_t(answer.w[2] >> 10 & 0x3F);
  dxtChips[chip].capability = uint8_t(answer.w[4] >> 3 & 1);
  return 0;
}

int dxtTableLoad(uint8_t slot, int chip, const uint8_t* table, size_t len) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  std::vector<uint16_t> words;
  // A null table yields no words and a sum of 0; the load is still opened and ended.
  uint16_t sum = tableBegin(slot, chip, table, len, &words);
  for (int section = 0; section < tableSectionCount(words); ++section)
    if (tableSection(slot, chip, words, section) != 0) return DXT_ERR_FW_XFER_WAIT;
  return tableEnd(slot, chip, sum);
}

int dxtPcmIfInit(uint8_t slot, int chip) { return dxtPcmIfConfig(slot, chip, BRING_UP_PCM); }

int dxtPcmIfConfig(uint8_t slot, int chip, const DxtPcmIfSettings& s) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  if (s.kind == 2) return DXT_ERR_PCM_IF;
  // The interface is configured once per chip state; a second call is refused until chipBegin
  // resets the chip's flags.
  if (dxtChips[chip].flags & DXT_FLAG_PCM_IF) return DXT_ERR_STATE;
  if (s.clock == 6) {
    DXT_LOG(ULOG_DEB2, "Unsupported PCM clock");
    return DXT_ERR_PCM_IF;
  }
  // kind and clock only decide refusal and do not enter the word. bitC is inverted: 0 sets bit 5.
  // BRING_UP_PCM has bitC, fieldD and fieldE at 1 and the other bits at 0, which gives 0x8101.
  uint16_t w1 = uint16_t(0x8000 | (s.bitA & 1) << 7 | (s.bitB & 1) << 6 | (s.bitC ? 0 : 1) << 5 |
                         (s.fieldD & 7) << 8 | (s.fieldE & 7) | (s.bitF & 1) << 4 | (s.bitG & 1) << 3);
  int r = sendNew(slot, chip, cmd(6, 0, 0, 0, 2, {w1}));
  // Set only after a successful send, so a failed configuration can be tried again.
  if (r == 0) dxtChips[chip].flags |= DXT_FLAG_PCM_IF;
  return r;
}

// Only fills the cache; nothing is sent to the chip here.
int dxtInitChanCmds(uint8_t slot, int chip, uint8_t pcmCoding, uint8_t firstTs) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  for (int ch = 0; ch < DXT_CHAN_MAX; ++ch) {
    DxtChan& k = dxtChips[chip].ch[ch];
    // Channel 0 takes the higher slot of each pair. With firstTs 8, chip 0 gets 10 and 8, chip 1
    // gets 14 and 12. The remainder wraps at 128: firstTs 126 puts channel 0 of chip 0 on 0.
    uint16_t ts = uint16_t((firstTs + 4 * chip + 2 * ((ch + 1) % 2)) % 128);
    k.opMode = cmd(1, 0, 7, ch, 2, {0});
    k.gain = cmd(1, 0, 14, ch, 4, {0, 0});
    k.ringTemplate = cmd(1, 0, 5, ch, 18, {});
    // Any nonzero pcmCoding sets 0x1000. The timeslot fills both bytes of the second word, so 10
    // becomes 0x0A0A.
    k.pcmChan = cmd(6, 0, 1, ch, 4, {uint16_t(0x2000 | (pcmCoding ? 0x1000 : 0)), uint16_t(ts << 8 | ts)});
    k.genData = cmd(6, 3, 11, ch, 4, {0, 0});
    k.genCoef = cmd(6, 3, 10, ch, 2, {0x0D0D});
    k.genCtrl = cmd(6, 3, 3, ch, 2, {0});
    k.dtmfrCtrl = cmd(6, 6, 4, ch, 2, {0});
    k.dtmfrCoef = cmd(6, 6, 12, ch, 2, {0});
    k.cisCtrl = cmd(6, 3, 2, ch, 2, {0x1000});
    k.cisData = cmd(6, 3, 9, ch, 2, {0});
    k.cisCoef = cmd(6, 3, 8, ch, 2, {0x7FFF, 0, 0});
  }
  return 0;
}

int dxtChanInit(uint8_t slot, int chip, int chan) {
  // Needs the commands cached by dxtInitChanCmds. The settings run in a fixed order and the first
  // failure returns its code, leaving the earlier ones in place.
  int r = dxtLineTypeSet(slot, chip, chan, 0);
  if (r != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:%02X CH:%02X ALM Line Type Setting Error Fail.", slot, chip, chan);
    return r;
  }
  if ((r = dxtPcmChanCtrl(slot, chip, chan, 1)) != 0) {
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT] SLOT:%02X, CHIP:%02X, CH:%02X PCM MODE Setting Error", slot, chip, chan);
    return r;
  }
  if ((r = dxtDtmfReceiverCoef(slot, chip, chan, -40, 9)) != 0) {
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:%02X CH:%02X COEF Setting Error.", slot, chip, chan);
    return r;
  }
  if ((r = dxtDtmfReceiverCtrl(slot, chip, chan, 1)) != 0) {
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:%02X CH:%02X DTMF RECEIVER CONTROL ERROR..", slot, chip, chan);
    return r;
  }
  // The line mode comes last, so it is changed only once the PCM channel and DTMF receiver have
  // been set.
  if ((r = dxtLineModeSet(slot, chip, chan, 2)) != 0) {
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:%02X CH:%02X ALM Line Mode Setting Error.", slot, chip, chan);
    return r;
  }
  return 0;
}
