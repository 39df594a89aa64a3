// Writes the fitted piano and guitar documents into the folder given on the command line.
#include "../write_documents.hpp"
#include "piano_tables.hpp"

int main(int argc, char** argv) {
    return korvane_tools::write_documents(argc, argv, "make_piano_tables", korvane_tools::piano_tables::documents());
}
