// The secure-shell service status in the test's process: the unit's entry
// of the table as the NPU addresses it, a set that starts the table over
// and runs the start or stop program (stubs) for the own entry only, the
// report of the own entry and the NPU's merge of a reported one.
#include "DowkeService.h"

#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "DowkeMsg.h"
#include "DowkeTableFixture.h"
#include "DowkeUtil.h"

namespace {

constexpr uint8_t SVC_EMPTY = 0xFF;

std::vector<uint8_t> svcTable() {
  const uint8_t* t = reinterpret_cast<const uint8_t*>(dowkeServiceStatus);
  return std::vector<uint8_t>(t, t + DOWKE_SERVICE_REC_LEN);
}

// A record as the NPU's configuration block builds it: every entry holds a
// status (marker 0) with the ssh byte given per entry.
std::vector<uint8_t> svcRecord(const std::vector<uint8_t>& ssh) {
  std::vector<uint8_t> rec(DOWKE_SERVICE_REC_LEN, 0);
  for (size_t n = 0; n < ssh.size() && n < 12; ++n) rec[4 * n] = ssh[n];
  return rec;
}

class DowkeServiceTest : public DowkeTableTest {
 protected:
  void SetUp() override {
    DowkeTableTest::SetUp();
    simInstallPrograms(sb_, {"/usr/sbin/sshd", "/usr/bin/pkill"}, {});
    sb_.makeDir("/GW/config");
    dowkeSendBuf = new CeMsgBuf;
    memset(dowkeServiceStatus, 0, sizeof dowkeServiceStatus);
  }
  void TearDown() override {
    delete dowkeSendBuf;
    dowkeSendBuf = nullptr;
    DowkeTableTest::TearDown();
  }
  void position(const char* file, const char* text) { testWriteFile(sb_.path(std::string("/GW/config/") + file), text); }
  // The stub calls once `count` of them arrived (the set does not wait for
  // its child; it is collected here).
  std::vector<std::string> calls(size_t count) {
    simWaitFor([&] { return simStubCalls(sb_).size() >= count; }, 3.0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return simStubCalls(sb_);
  }
};

TEST_F(DowkeServiceTest, IndexFollowsTheUnitTypeAndPositionFileAndEntriesMayCoincide) {
  position("ecu_info", "2\n");
  position("pru_info", "1\n");
  position("vpu_info", "1\n");
  const struct {
    int unitType;
    int index;
  } cases[] = {{1, 0}, {100, 1}, {2, 1}, {3, 7}, {4, 2}, {5, 2}, {6, 2}, {110, 2}, {200, -1}, {0, -1}, {7, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unitType);
    dowkeUnitType = c.unitType;
    EXPECT_EQ(c.index, FN_GetUnitNumber());
  }

  // Only an entry outside the 12 of the table is refused.
  dowkeUnitType = 6;
  const struct {
    const char* text;
    int index;
  } numbers[] = {{"10\n", 11}, {"11\n", -1}, {"0\n", 1}, {"-1\n", 0}, {"-2\n", -1}, {"junk\n", 1}};
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    position("vpu_info", n.text);
    EXPECT_EQ(n.index, FN_GetUnitNumber());
  }
  EXPECT_TRUE(log_.hasLineEndingWith("Error : board number 11 of /GW/config/vpu_info has no service-status entry"));
}

TEST_F(DowkeServiceTest, SetRecordReachesTheEntryTheNpuAddressesAndEmptiesTheRest) {
  // A VPU numbered 1 owns entry 2 (as does PRU 1): the record switches the
  // service on there and off everywhere else.
  dowkeUnitType = 6;
  position("vpu_info", "1\n");
  std::vector<uint8_t> rec = svcRecord({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  rec[4 * 2 + 1] = 7;  // ftp and sftp are carried as they are
  rec[4 * 2 + 2] = 9;
  memset(dowkeServiceStatus, 0x11, sizeof dowkeServiceStatus);
  dowkeSetServiceStatusInfo(rec.data(), uint32_t(rec.size()));

  std::vector<std::string> got = calls(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("sshd -f /etc/ssh/sshd_config", got[0]);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeSetServiceStatusInfo] [02:00]1 System Command => /usr/sbin/sshd -f /etc/ssh/sshd_config"));
  std::vector<uint8_t> t = svcTable();
  for (size_t n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    if (n == 2)
      EXPECT_EQ(std::vector<uint8_t>({1, 7, 9, 0}), std::vector<uint8_t>(t.begin() + 8, t.begin() + 12));
    else
      EXPECT_EQ(std::vector<uint8_t>(4, SVC_EMPTY), std::vector<uint8_t>(t.begin() + 4 * n, t.begin() + 4 * n + 4));
  }

  // Any ssh byte but 1 stops the service: an ECU numbered 0 owns entry 5.
  dowkeUnitType = 3;
  position("ecu_info", "0\n");
  rec = svcRecord({1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1});
  dowkeSetServiceStatusInfo(rec.data(), uint32_t(rec.size()));
  got = calls(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("pkill -9 sshd", got[1]);
}

TEST_F(DowkeServiceTest, SetOnAUnitWithoutAnEntryOrWithAShortRecordOnlyEmptiesTheTable) {
  const std::vector<uint8_t> full(48, SVC_EMPTY);
  dowkeUnitType = 200;
  std::vector<uint8_t> rec = svcRecord({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  dowkeSetServiceStatusInfo(rec.data(), uint32_t(rec.size()));
  EXPECT_EQ(full, svcTable());

  dowkeUnitType = 3;
  position("ecu_info", "2\n");  // entry 7
  memset(dowkeServiceStatus, 0, sizeof dowkeServiceStatus);
  dowkeSetServiceStatusInfo(rec.data(), 28);
  EXPECT_EQ(full, svcTable());
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeSetServiceStatusInfo] record of 28 bytes holds no entry 7"));
  EXPECT_TRUE(calls(0).empty());
}

TEST_F(DowkeServiceTest, ReportCarriesTheOwnEntryOnlyAndFailsWithoutTheRelay) {
  dowkeUnitType = 4;
  position("pru_info", "3\n");  // entry 4
  uint8_t* t = reinterpret_cast<uint8_t*>(dowkeServiceStatus);
  t[16] = 1;
  t[17] = 5;
  t[18] = 6;
  t[19] = 0;
  t[0] = 1;
  dowkeGetServiceStatusInfo();
  const uint8_t* body = reinterpret_cast<const uint8_t*>(dowkeSendBuf->body);
  for (size_t n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> entry(body + 4 * n, body + 4 * n + 4);
    // No sshd runs here: the ssh byte goes to 0, the others stay.
    EXPECT_EQ(n == 4 ? std::vector<uint8_t>({0, 5, 6, 0}) : std::vector<uint8_t>(4, SVC_EMPTY), entry);
  }
  EXPECT_EQ(0, t[16]);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetServiceStatusInfo] [04:00]0 System Command => ps -ef | grep \"sshd_config\" | grep -v grep"));
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetServiceStatusInfo] Message Send Fail (OAMS_nfServiceStatus, GZUV)"));

  dowkeUnitType = 200;
  memset(dowkeSendBuf->body, 0, 48);
  dowkeGetServiceStatusInfo();
  EXPECT_EQ(std::vector<uint8_t>(48, SVC_EMPTY), std::vector<uint8_t>(body, body + 48));
}

TEST_F(DowkeServiceTest, MergeTakesTheFirstFilledEntryOfTheRecordOnly) {
  std::vector<uint8_t> rec(48, SVC_EMPTY);
  const uint8_t three[4] = {1, 2, 3, 0};
  const uint8_t five[4] = {1, 1, 1, 1};
  memcpy(rec.data() + 12, three, 4);
  memcpy(rec.data() + 20, five, 4);
  dowkeMergeServiceStatusInfo(rec.data(), 48);
  std::vector<uint8_t> want(48, 0);
  memcpy(want.data() + 12, three, 4);
  EXPECT_EQ(want, svcTable());
  EXPECT_TRUE(log_.hasLineEndingWith("   [index=003][ssh=001][ftp=002][sftp=003]"));

  // A record cut before its filled entry merges nothing.
  memcpy(rec.data() + 8, five, 4);
  dowkeMergeServiceStatusInfo(rec.data(), 11);
  EXPECT_EQ(want, svcTable());
}

}  // namespace
