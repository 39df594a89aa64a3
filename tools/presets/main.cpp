// Writes the built-in preset documents into the folder given on the command line.
#include "../write_documents.hpp"
#include "preset_design.hpp"

int main(int argc, char** argv) {
    return korvane_tools::write_documents(argc, argv, "make_presets", korvane_tools::presets::documents());
}
