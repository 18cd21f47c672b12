// The start-up failure log of a block program.
#pragma once

// Rewrites "/GW/fail/<block>_FAIL.log" (board path; the block name is the
// one uSwcInit stored, empty before) with the one line
// "[<block>.exe] <reason>\n", or "[<block>.exe] Unknown Fail Reason" without
// a line end when there is no reason.  The directory is not created; when
// the file cannot be opened nothing is written.
void cmUtilInitFailLog(const char* reason);
