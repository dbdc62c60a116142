// The problems the parsers report, written into the reader's problem record.
#include "parsers/outcome.h"

#include <cstdarg>
#include <cstdio>

namespace qzread {

// Fills the problem record and gives the Damaged outcome in one step, so a parser can return the
// call directly. Truncated goes through it too, with a fixed kind and wording.
Outcome Damage(QZR_Problem& problem, uint64_t offset, uint32_t kind, const char* format, ...) {
    problem.offset = offset;
    problem.length = 0;
    problem.kind = kind;
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem.message, sizeof problem.message, format, args);
    va_end(args);
    return {Outcome::Damaged, 0};
}

Outcome Truncated(QZR_Problem& problem, uint64_t at, const char* what, size_t needed, size_t left) {
    // The casts are needed because %u reads an unsigned, and size_t may be wider.
    return Damage(problem, at, QZR_PROBLEM_TRUNCATED, "truncated %s: %u bytes needed, %u left",
                  what, static_cast<unsigned>(needed), static_cast<unsigned>(left));
}

}  // namespace qzread
