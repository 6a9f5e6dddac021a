// Prints the scripts the shell puts into pages, as JSON, for the script tests that run
// them in a JavaScript engine.

#include <iostream>

#include "bridge/page_protocol.hpp"
#include "common/json.hpp"
#include "shell/page_scripts.hpp"

int main() {
    using namespace qova;
    const Json scripts = {
        {"bridge", shell::bridge_script(shell::desktop_object_json("https://qovashop.id"))},
        {"api", bridge::page_api_script("function post(text) { window.__posted.push(text); }")},
    };
    std::cout << scripts.dump() << "\n";
    return 0;
}
