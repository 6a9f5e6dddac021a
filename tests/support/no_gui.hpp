#pragma once

// A desktop for code that takes one but never uses it (the single-instance guard: second
// launches reach the running instance through the system's own loop, not the Gui).

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "platform/gui.hpp"

namespace qova::test_support {

class NoGui final : public platform::Gui {
public:
    Result<platform::Window*> create_window(platform::WindowSpec) override { return fail("no windows here"); }
    platform::Window* find_window(std::string_view) override { return nullptr; }
    void run() override {}
    void post(std::function<void()>) override {}
};

}  // namespace qova::test_support
