/*
 * Process entry: passes the arguments to faroxMain and returns its result.
 */
#include "FaroxMain.h"

int main(int argc, char** argv) { return faroxMain(argc, argv); }
