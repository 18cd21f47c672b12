// Stands for a board script or tool in tests: appends its name and
// arguments as one line to $KVR_ROOT/sim/stub.calls and exits with the
// status written in $KVR_ROOT/sim/<name>.status (0 without that file).  It
// does nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* root = getenv("KVR_ROOT");
  if (root == nullptr || argc < 1) return 2;
  const char* slash = strrchr(argv[0], '/');
  std::string name = slash != nullptr ? slash + 1 : argv[0];
  std::string line = name;
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  line += "\n";
  std::string calls = std::string(root) + "/sim/stub.calls";
  int fd = open(calls.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, line.data(), line.size()) < 0) perror(calls.c_str());
    close(fd);
  }
  int status = 0;
  std::string statusPath = std::string(root) + "/sim/" + name + ".status";
  if (FILE* f = fopen(statusPath.c_str(), "re")) {
    if (fscanf(f, "%d", &status) != 1) status = 0;
    fclose(f);
  }
  return status;
}
