/*
 * Process entry that passes its arguments to vornMain unchanged.
 */
#include "VornMain.h"

int main(int argc, char** argv) { return vornMain(argc, argv); }
