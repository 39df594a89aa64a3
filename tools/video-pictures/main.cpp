// Writes the song videos' built-in pictures into the folder given on the command line.
#include "../write_documents.hpp"
#include "tessaly.hpp"

int main(int argc, char** argv) {
    return korvane_tools::write_documents(argc, argv, "make_video_pictures",
                                          korvane_tools::video_pictures::documents());
}
