// The operator's reboot command of the media-gateway block: restarts the
// board through the board's "reboot" program (found through PATH).
#pragma once

// 0 when the program ran and exited 0, else -1.
int qev_cmd_reboot();
