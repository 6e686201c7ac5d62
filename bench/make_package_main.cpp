// tarvisk-make-package PATH COUNT: writes a package of COUNT entries for
// the whole-process comparisons in bench/.
#include <cstdio>
#include <cstdlib>

#include "fakes/zip_builder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvisk-make-package PATH COUNT\n");
        return 2;
    }
    fakes::write_many_entries_zip(argv[1], std::strtoull(argv[2], nullptr, 10));
    return 0;
}
