// tombelo: renders the instrument's rhythm patterns and MIDI files to WAV files.

#include "tools/renderer/Commands.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return zo::cli::runMain(args, std::cout, std::cerr);
}
