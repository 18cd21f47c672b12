/*
 * Fills the debug command line's settings from the board's INI file, over defaults that leave it
 * disabled and its maintenance commands refused.
 */
#include <cstdio>
#include <cstring>

#include "cli_srv.h"
#include "gen/GenBoardPath.h"
#include "ucfg/UCfg.h"

namespace {

constexpr const char* CLI_CFG_FILE = "/GW/config/ETC_CONFIG.ini";
constexpr const char* CLI_CFG_SECTION = "VORN";
constexpr const char* CLI_CFG_DELIMS = " \t";

}  // namespace

void cliSrvReadConfig(CliSrvConfig* cfg) {
  cfg->enable = 0;
  snprintf(cfg->address, sizeof cfg->address, "%s", "127.0.0.1");
  cfg->port = 20002;
  cfg->maint = 0;
  char pathBuf[512];
  const char* path = genBoardPath(CLI_CFG_FILE, pathBuf, sizeof pathBuf);
  // Without a path the defaults above stand.
  if (path == nullptr) return;
  uCfgGetInt(path, CLI_CFG_SECTION, "CLI_ENABLE", &cfg->enable, CLI_CFG_DELIMS);
  uCfgGetInt(path, CLI_CFG_SECTION, "CLI_PORT", &cfg->port, CLI_CFG_DELIMS);
  uCfgGetInt(path, CLI_CFG_SECTION, "CLI_MAINT", &cfg->maint, CLI_CFG_DELIMS);
  // Read into a copy first, so an empty CLI_ADDRESS cannot wipe out the default address.
  char address[sizeof cfg->address];
  if (uCfgGetStr(path, CLI_CFG_SECTION, "CLI_ADDRESS", address, sizeof address, 0, CLI_CFG_DELIMS) &&
      address[0] != '\0')
    snprintf(cfg->address, sizeof cfg->address, "%s", address);
}
