#pragma once

#include <string_view>

namespace zererod::cli {

// Shell-style wildcards as the --include and --exclude options take them,
// the same on every system: '*' is any run of characters ('/' included), '?'
// one character, "[a-z]" one of a set ("[!...]" or "[^...]" one outside it),
// a backslash takes the next character as it is (a final one matches
// nothing). ASCII letters match either
// case. An unclosed '[' is an ordinary character.
bool GlobMatches(std::string_view pattern, std::string_view text);

} // namespace zererod::cli
