#include <iostream>

#include "common/app_identity.hpp"

int main() {
    std::cout << qova::PRODUCT_NAME << ' ' << qova::APP_VERSION << '\n';
    return 0;
}
