/*
 * Hands its first argument to WriteT3 and exits with 0, with or without one.
 */
#include "testing/dump_fixtures.h"
int main(int argc, char **argv) { if (argc > 1) zav_testing::WriteT3(argv[1]); return 0; }
