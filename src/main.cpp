#include "lib.hpp"

int main(int argc, char** argv) {
    return kelm::run(argc, argv);
}
