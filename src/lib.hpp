// The program's entry: start-up, shell assembly and the event loop.
#pragma once

namespace kelm {

int run(int argc, char** argv);

}  // namespace kelm
