/*
 * Passes the arguments straight to the application and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return qova::app::run(argc, argv); }
