// DOWKE as a process: block severities from the block priority file.
#include <csignal>

#include "DowkeUnitFixture.h"

namespace {

class DowkePriorityTest : public DowkeUnitTest {
 protected:
  // Whether DOWKE's priority file comes to hold exactly `text` in time.
  bool priorityFileIs(const std::string& text, double timeoutSec) const {
    const std::string path = sb_.path("/GW/config/KVR_BLOCK_PRIORITY.ini");
    return simWaitFor([&] { return testReadFile(path) == text; }, timeoutSec);
  }
};

TEST_F(DowkePriorityTest, WithoutAPriorityFileItIsWrittenWithEveryLoadEntry) {
  addProbe("BLKA", 0x0A00, 1, "ONES", 10);
  addProbe("BLKB", 0x0B00, 2, "CRI", 10);
  addProbe("BLKC", 0x0C00, 3, "MAJ", 10);
  unit_.write(sb_);
  ASSERT_GT(dowke_.start(), 0);
  ASSERT_TRUE(waitLogLine("[dowkeGetBlockPriority] Get Block Priority Error", 30.0)) << log();
  // The file is written after the line: waited for itself.
  const std::string written = "[BLOCK_PRIORITY]\nBLKA\tNORM\nBLKB\tCRI\nBLKC\tMAJ\n";
  EXPECT_TRUE(priorityFileIs(written, 30.0)) << testReadFile(sb_.path("/GW/config/KVR_BLOCK_PRIORITY.ini"));
}

TEST_F(DowkePriorityTest, APriorityFileDecidesTheSeverityAndIsCompletedOnce) {
  addProbe("DEREZ", 0x0A00, 1, "NORM", 10);
  addProbe("BLKB", 0x0B00, 2, "NORM", 10);
  addProbe("BLKC", 0x0C00, 3, "CRI", 10);
  unit_.write(sb_);
  // BLKC has no line: the file is completed, DEREZ and BLKB as the file
  // says, BLKC as loaded.
  testWriteFile(sb_.path("/GW/config/KVR_BLOCK_PRIORITY.ini"), "[BLOCK_PRIORITY]\nDEREZ CRI\nBLKB\tcri\n");
  simSetStubStatus(sb_, "restart_system.sh", 0);
  ASSERT_GT(dowke_.start(), 0);
  ASSERT_TRUE(waitLogLine("[dowkeGetBlockPriority] DEREZ CRI set(2)", 30.0)) << log();
  EXPECT_TRUE(waitLogLine("[dowkeGetBlockPriority] BLKB cri set(0)", 30.0)) << log();
  EXPECT_EQ(1, countEnding("[dowkeGetBlockPriority] BLKB cri set(0)"));
  // Completed after the entries are read: waited for itself.
  const std::string completed = "[BLOCK_PRIORITY]\nDEREZ\tCRI\nBLKB\tNORM\nBLKC\tCRI\n";
  EXPECT_TRUE(priorityFileIs(completed, 30.0)) << testReadFile(sb_.path("/GW/config/KVR_BLOCK_PRIORITY.ini"));

  ASSERT_TRUE(waitStarts("DEREZ", 1, 30.0)) << log();
  ASSERT_TRUE(waitLogLine("Block[DEREZ] Started Successfully", 30.0)) << log();
  kill(lastPid("DEREZ"), SIGKILL);
  int status = dowke_.waitExit(5.0);
  ASSERT_TRUE(WIFEXITED(status)) << log();
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ(std::vector<std::string>{"restart_system.sh rs"}, simStubCalls(sb_));
  EXPECT_EQ(1, countEnding("[RebootSystem] Rebooting reason : Critical Process (DEREZ) killed"));
}

}  // namespace
