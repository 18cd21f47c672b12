/*
 * Passes the process arguments to tephMain and returns its exit status.
 */
#include "GtephMain.h"

int main(int argc, char** argv) { return tephMain(argc, argv); }
