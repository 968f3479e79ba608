/*
 * Hands the process arguments to run_program and returns its exit code.
 */
#include "cli/app.hpp"

int main(int argc, char** argv) { return vornel::cli::run_program(argc, argv); }
