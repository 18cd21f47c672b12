// The supervisor's tables in the test's own process: load entries written
// straight into the load tables, a fresh block table, the timer service on
// an event world, the log in a sandbox file and the board scripts stubbed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DowkeState.h"
#include "sim/SimUnit.h"
#include "sk/SkTm.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "uswc/USwc.h"

class DowkeTableTest : public testing::Test {
 protected:
  void SetUp() override {
    static char name[] = "/usr/bin/dowketest";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    ASSERT_EQ(1, SkWorld::init(0, 16, 10, 16, 10, 100, 0, 0, 0));
    memset(&swcSysLoad, 0, sizeof swcSysLoad);
    memset(swcLoadTable, 0, sizeof swcLoadTable);
    memset(blkEntry, 0, sizeof blkEntry);
    dowkeUpgrading = 0;
    dowkeUnitType = 2;
    dowkeTmHandle = skTmOpen(10, 10, 1000, 100);
    ASSERT_NE(nullptr, dowkeTmHandle);
    const char* path = getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    simInstallPrograms(sb_, {"/GW/config/restart_system.sh", "/GW/gw"}, {"cli"});
  }
  void TearDown() override {
    skTmClose();
    dowkeTmHandle = nullptr;
    SkWorld::term();
    setenv("PATH", savedPath_.c_str(), 1);
  }

  // Load entry [i][k] of block `name` (id blkId, instance 0); the section
  // grows to hold it.
  SwcLoadInfo& setEntry(int i, int k, const char* name, int blkId, int severity, int heartbeat, const char* command) {
    SwcLoadInfo& load = swcLoadTable[i][k];
    memset(&load, 0, sizeof load);
    snprintf(load.blk.blkName, sizeof load.blk.blkName, "%s", name);
    load.blk.blkID = blkId;
    load.blk.entityID = (2u << 24) | (uint32_t(blkId) << 8);
    load.severity = severity;
    load.heartbeat = heartbeat;
    snprintf(load.command, sizeof load.command, "%s", command);
    if (swcSysLoad.numloadEntry[i] <= k) swcSysLoad.numloadEntry[i] = k + 1;
    return load;
  }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
  std::string savedPath_;
};
