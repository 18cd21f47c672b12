#include "cli_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "gen/GenBoardPath.h"

CliFileResult cliFileRead(const char* boardPath, size_t max, std::vector<uint8_t>* data) {
  data->clear();
  int fd = open(genBoardPathStr(boardPath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CLI_FILE_MISSING;
  // One byte over the limit tells a file of exactly max bytes from a longer one.
  data->resize(max + 1);
  size_t have = 0;
  while (have < data->size()) {
    ssize_t got = read(fd, data->data() + have, data->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += size_t(got);
  }
  close(fd);
  if (have > max) {
    data->clear();
    return CLI_FILE_TOO_BIG;
  }
  data->resize(have);
  return CLI_FILE_OK;
}
