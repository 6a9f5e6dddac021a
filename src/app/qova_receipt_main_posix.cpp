/*
 * Hands the arguments unchanged to the tool and returns its exit code.
 */
#include "app/receipt_tool_main.hpp"

int main(int argc, char** argv) { return qova::app::receipt_tool_main(argc, argv); }
