#pragma once

// qova-receipt's body, behind the entry point each system calls: `main` with UTF-8
// arguments on Linux, `wmain` with UTF-16 ones on Windows.

namespace qova::app {

// `argv` in UTF-8.
int receipt_tool_main(int argc, char** argv);

}  // namespace qova::app
