#pragma once

#include <string>
#include <vector>

namespace zererod::cli {

// One file of an --out-dir batch: where it goes, or why it must not go there.
struct PlannedFile {
    enum class Refusal {
        kNone,
        kIsAnotherInput, // the output is one of the other inputs
        kAlreadyClaimed, // an earlier input of the batch goes there
    };
    std::string input;
    std::string output;
    Refusal refusal = Refusal::kNone;
    std::string other; // the input the output is, or the one that claimed it
};

// Settles the whole batch before anything is written: converting one file
// must never destroy another input, nor the output of an earlier one. An
// output that is the file's own input is left for the conversion to refuse,
// as it is everywhere else.
std::vector<PlannedFile> PlanOutDir(const std::string& out_dir, const std::vector<std::string>& inputs);

} // namespace zererod::cli
