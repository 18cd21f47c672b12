// The loader: prepares the supervision of every block of the own system,
// arms its start, and starts block programs with fork and execvp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the load tables of the own system, arms every block's heartbeat
// cycle and its start (the n-th block of the load order after n seconds).
// Ends the process with status 0 when the load table cannot be read.
void LD_AllEntry();
// Starts the block program of [i][k]; 1 when a child was created.
int LD_RunEntry(int32_t i, int32_t k);
// Stops every block with SIGINT and keeps them from being restarted; 0.
int FN_KillAllBlock();
// Stops every block, runs the board's stop command and exits with status 0.
[[noreturn]] void FN_SysDown();

// Expands the "$NAME" components of a directory text into `out` (cap bytes,
// at most DOWKE_DIR_SIZE); the result always starts with "/" or a
// variable's value and has no empty components.
void FN_ChgEnvPara(const char* text, char* out, size_t cap);

// Splits a command line at blanks and tabs into a null-ended vector of
// heap copies (freed with FN_freeargv); the number of words, or -1 when
// memory runs out.
int FN_makeargv(const char* line, char*** argvp);
void FN_freeargv(char** argv);

// The program of a load command: "<dir>/" and the command's first word.
// The directory (a root under which a unit runs, say) may hold blanks; it is
// never split, only the command is.
std::string dowkeProgramPath(const char* dir, const char* command);
// The argument vector of a block start, as FN_makeargv gives it: the program
// (dowkeProgramPath), then the command's other words.
int dowkeMakeRunArgv(const char* dir, const char* command, char*** argvp);
