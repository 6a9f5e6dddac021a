#pragma once

#include <string>
#include <vector>

#include "platform/system_opener.hpp"

namespace qova::test_support {

// Stands in for the system's default handler: remembers every URL, fails on request.
class RecordingOpener : public platform::SystemOpener {
public:
    Status open(std::string_view url) override {
        opened.emplace_back(url);
        if (failure.empty()) return {};
        return fail(failure);
    }
    std::vector<std::string> opened;
    std::string failure;
};

}  // namespace qova::test_support
