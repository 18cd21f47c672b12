// Background jobs of the log rotation: compressing pieces and packing the
// pieces into an archive, at the lowest priority, without the writer
// waiting for them.  Internal to the log writer.
#pragma once

#include <string>
#include <vector>

struct ULogJob {
  std::string dir;                  // directory of the log, whose lock the job holds
  std::vector<std::string> pieces;  // F.N to compress ("nice -n 19 gzip -f -- F.N ..."), oldest first
  // Archive jobs only: pack the complete pieces base.K.gz (K from numbers)
  // into dir/base.old.tar, remove them, copy the tar to archivePath, remove it.
  bool archive = false;
  std::string base;
  std::vector<int> numbers;
  std::string archivePath;
  // archivePath and its older generations (A.old.tar, A.old.2.tar, ...),
  // moved one up by the job only once the new tar exists, so a rotation
  // that fails on its way loses no archive.
  std::vector<std::string> generations;
};

// The jobs of one log directory run one at a time: a job holds an flock on
// the directory for as long as it runs.  Tries the lock without waiting:
// returns a descriptor holding it, or -1 with *busy set when a job holds it
// (and -1 with *busy clear when the directory cannot be opened at all).
int uLogJobLockDir(const std::string& dir, bool* busy);

// Starts the job in a process of its own that nobody has to reap (it is
// handed to init), passing it the lock held on lockFd (-1: none); the
// caller still closes lockFd afterwards.  1 when started; 0 after the
// terminal message "Error : system cmd [...] err=...".
int uLogJobStart(const ULogJob& job, int lockFd);
