/*
 * Pairs a Problem's number with a single error category, which looks up the wording only when a
 * caller asks the code for its message.
 */
#include "conversion/problem.h"

#include <string>

namespace zererod::conversion {

namespace {

class ProblemCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "zererod"; }
    std::string message(int value) const override
    {
        switch (static_cast<Problem>(value)) {
        case Problem::kInputShrank: return "the file got shorter while it was read";
        case Problem::kEndedEarly: return "the bytes after its Ctrl-Z byte would be lost";
        case Problem::kOutputChangedHands: return "the output name now leads to the input";
        case Problem::kNotARegularFile: return "not a regular file";
        case Problem::kSwapped: return "it was replaced by another file during the run";
        }
        // Reached by a number outside the enumerators, such as 0 or 6.
        return "unknown problem";
    }
};

} // namespace

std::error_code MakeError(Problem problem)
{
    // An error_code keeps only a pointer to its category, and categories compare by address, so
    // one static object must serve every call.
    static const ProblemCategory category;
    return {static_cast<int>(problem), category};
}

} // namespace zererod::conversion
