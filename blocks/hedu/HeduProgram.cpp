/*
 * Program entry: passes the arguments to heduMain and exits with its status.
 */
#include "Hedu.h"

int main(int argc, char** argv) { return heduMain(argc, argv); }
