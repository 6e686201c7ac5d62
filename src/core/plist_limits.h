#pragma once
// Property lists from outside the program (a package's Info.plist, a
// phone's answers) before libplist sees them. The library parses nesting
// recursively, so a few hundred thousand levels end the process, and it
// copies a binary list's shared objects once per reference, so a few hundred
// bytes whose objects share children level upon level grow to gigabytes.
// Both are measured here first, without recursion and without building
// anything, and such bytes are never handed over.

#include <cstddef>
#include <string_view>

namespace plist_limits {

// Deeper than any list a phone or a package has; far below what the library's recursion can take.
inline constexpr int MAX_DEPTH = 64;
// Every value the library would make, shared ones counted at each use: a
// phone's largest page of installed apps makes some tens of thousands.
inline constexpr std::size_t MAX_VALUES = 500000;

enum class Verdict {
    Within,
    TooDeep,
    TooMany,
    Malformed,  // a binary list whose tables point outside it
};

// XML or binary ("bplist00") bytes; anything else is left to the parser.
Verdict check(std::string_view bytes, int max_depth = MAX_DEPTH, std::size_t max_values = MAX_VALUES);

inline bool within(std::string_view bytes) { return check(bytes) == Verdict::Within; }

}  // namespace plist_limits
