#pragma once

// Incoming "dovedod:" links, from this launch's own command line or from a second
// launch, delivered to whoever subscribed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace qova::app {

class LinkFacility {
public:
    explicit LinkFacility(std::string scheme) : m_scheme(std::move(scheme)) {}

    // A delivery is a JSON array of URL strings.
    void subscribe(std::function<void(const Json& links)> subscriber);

    // Every argument that is a URL of the scheme counts as a link; others are ignored.
    void deliver(const std::vector<std::string>& args) const;

private:
    std::string m_scheme;
    std::vector<std::function<void(const Json&)>> m_subscribers;
};

}  // namespace qova::app
