#include "lib.hpp"

#include <cstdio>

namespace kelm {

int run(int, char**) {
    std::puts("kelm");
    return 0;
}

}  // namespace kelm
