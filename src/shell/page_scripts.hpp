#pragma once

// What the shell puts into the pages of its window.

#include <string>
#include <string_view>

#include "url/url.hpp"

namespace qova::shell {

// The production URL's serialisation without its trailing slashes: the bare origin.
std::string target_text(const url::Url& prod_url);

// `__QOVA_DESKTOP__` as compact JSON with sorted keys: arch, platform, target, version.
std::string desktop_object_json(std::string_view target);

// The page bridge script with the object text inserted.
std::string bridge_script(std::string_view desktop_object);

}  // namespace qova::shell
