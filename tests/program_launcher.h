#pragma once

// The words a test puts before a built program's path to start it. Empty on
// a native build; in a cross build, the emulator the build runs its tests
// with (qemu-aarch64 -L ROOT), since the system may not know how to start a
// foreign program by itself.

#include <sstream>
#include <string>
#include <vector>

namespace zererod::testing {

inline std::vector<std::string> ProgramLauncher()
{
    std::vector<std::string> words;
#ifdef ZRD_TEST_LAUNCHER
    std::istringstream text(ZRD_TEST_LAUNCHER);
    for (std::string word; text >> word;) {
        words.push_back(word);
    }
#endif
    return words;
}

// The command line that starts `program` with `arguments`: the launcher's
// words, then the program, then the arguments.
inline std::vector<std::string> CommandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = ProgramLauncher();
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

} // namespace zererod::testing
