// Background jobs of the log rotation: compressing a piece and packing the
// pieces into an archive, at the lowest priority, without the writer
// waiting for them.  Internal to the log writer.
#pragma once

#include <string>
#include <vector>

struct ULogJob {
  std::string dir;    // directory of the log; the jobs of one directory run one at a time
  std::string piece;  // F.n, compressed first ("nice -n 19 gzip -f F.n"); empty: none
  // Archive jobs only: pack the complete pieces base.K.gz (K from numbers)
  // into dir/base.old.tar, remove them, copy the tar to archive, remove it.
  bool archive = false;
  std::string base;
  std::vector<int> numbers;
  std::string archivePath;
};

// Starts the job in a child process; 1 when started, 0 with the reason in
// errno.  The writer does not wait for it: finished jobs are reaped without
// blocking by uLogJobReap, which the writer calls for every line.  Both run
// with the writer's lock held.
int uLogJobStart(const ULogJob& job);
void uLogJobReap();

// The job in words, for the terminal message of a failed start.
std::string uLogJobText(const ULogJob& job);
