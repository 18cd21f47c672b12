// The process's once-per-key lines: a table full of one level's keys still
// writes a new CRIT and MAJ kind, and the counts held back go out from the
// event loop once their hour is over, even when their key never comes
// again.
#include "CeTestWorld.h"
#include "sk/SkLineOnce.h"

using namespace cetest;

namespace {

class CeMsgNoteTest : public World {
 protected:
  // 1 when the line is to be written, with its tail.
  static int once(uint32_t lev, const char* kind, const char* who, uint32_t sender, std::string* tail = nullptr) {
    char text[80] = "";
    int r = ceLineOnce(lev, ULOG_CAT_APP, kind, who, sender, text, sizeof text);
    if (tail != nullptr) *tail = text;
    return r;
  }
};

}  // namespace

TEST_F(CeMsgNoteTest, AFullTableStillWritesNewCritAndMajKinds) {
  for (int i = 0; i < 300; ++i) once(ULOG_INFO, "cli connected", ("10.1." + std::to_string(i)).c_str(), 0);
  struct Case {
    uint32_t lev;
    const char* kind;
  };
  for (const Case& c : {Case{ULOG_CRIT, "read error"}, Case{ULOG_CRIT, "bodyLen large"}, Case{ULOG_MAJ, "auth second"}}) {
    SCOPED_TRACE(c.kind);
    std::string tail = "?";
    EXPECT_EQ(1, once(c.lev, c.kind, "10.2.0.1", 7, &tail));
    EXPECT_EQ("", tail) << "a line of its own, worded as ever";
    EXPECT_EQ(0, once(c.lev, c.kind, "10.2.0.1", 7));
  }
  // A new INFO kind still gets its first line, counted with its kind's others.
  std::string tail;
  EXPECT_EQ(1, once(ULOG_INFO, "cli closed", "10.1.0.1", 0, &tail));
  EXPECT_EQ(" (counted with other senders)", tail);
}

TEST_F(CeMsgNoteTest, HeldCountsGoOutFromTheLoopOnceTheirHourIsOver) {
  makeEntity(ENT_B);
  const char* count = "INFO:2 more lines of [bodyLen large 10.2.0.1 7 0] since its last one";
  const char* skCount = "INFO:1 more lines of [xaccept Too many open files] since its last one";
  skLineOnceReset();
  ASSERT_EQ(1, once(ULOG_CRIT, "bodyLen large", "10.2.0.1", 7));
  EXPECT_EQ(0, once(ULOG_CRIT, "bodyLen large", "10.2.0.1", 7));
  // The transport's own table is swept by the same timer.
  char tail[64];
  ASSERT_EQ(1, skLineOnce(ULOG_CRIT, ULOG_CAT_APP, "xaccept", "Too many open files", tail, sizeof tail));
  EXPECT_EQ(0, skLineOnce(ULOG_CRIT, ULOG_CAT_APP, "xaccept", "Too many open files", tail, sizeof tail));
  pass();
  stepMs(1000);
  EXPECT_EQ(0, once(ULOG_CRIT, "bodyLen large", "10.2.0.1", 7));
  pass();
  // Within the hour nothing goes out.
  stepMs(3000 * 1000);
  settle(2);
  EXPECT_FALSE(log_.mentions(count)) << log_.text();
  EXPECT_FALSE(log_.mentions(skCount)) << log_.text();
  // Within a minute of its end the count does, once, at the line's level.
  stepMs(601 * 1000);
  settle(2);
  stepMs(60 * 1000);
  settle(2);
  EXPECT_EQ(1, log_.countEnding(std::string("CRI ") + count)) << log_.text();
  EXPECT_EQ(1, log_.countEnding(std::string("CRI ") + skCount)) << log_.text();
  // Nothing held any more: the loop waits without end again.
  stepMs(60 * 1000);
  settle(2);
  struct timeval timeout = loopWait();
  EXPECT_TRUE(SkWorld::sWaitIsForever(&timeout));
}
