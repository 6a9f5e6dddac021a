/*
 * Parses each argument as a URL and passes the ones of the configured scheme, unchanged in one
 * JSON array, to the subscribers in the order they subscribed.
 */
#include "app/link_facility.hpp"

#include "url/url.hpp"

namespace qova::app {

void LinkFacility::subscribe(std::function<void(const Json&)> subscriber) {
    m_subscribers.push_back(std::move(subscriber));
}

void LinkFacility::deliver(const std::vector<std::string>& args) const {
    Json links = Json::array();
    for (const auto& arg : args) {
        const auto url = url::parse(arg);
        if (url && url->scheme == m_scheme) links.push_back(arg);
    }
    // Without a matching link no subscriber is called.
    if (links.empty()) return;
    for (const auto& subscriber : m_subscribers) subscriber(links);
}

}  // namespace qova::app
