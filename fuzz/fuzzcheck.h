#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant that does not hold is a finding: name it and stop, so that libFuzzer
// saves the input that broke it.
inline void Require(bool holds, const char *invariant)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}
