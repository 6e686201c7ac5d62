// tarvisk-validate-ipa PATH: one package check as a whole process, for
// timing and peak-memory measurements from outside.
#include <cstdio>

#include "ipa/ipa_utils.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvisk-validate-ipa PATH\n");
        return 2;
    }
    try {
        ipa_utils::validate_ipa(argv[1]);
        std::puts("OK");
        return 0;
    } catch (const ipa_utils::IpaValidationError& e) {
        std::puts(e.what());
        return 1;
    }
}
