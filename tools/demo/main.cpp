// Writes the demo song into the folder given on the command line.
#include "../write_documents.hpp"
#include "demo_song.hpp"

int main(int argc, char** argv) {
    return korvane_tools::write_documents(argc, argv, "make_demo", korvane_tools::demo::documents());
}
