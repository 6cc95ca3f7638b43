#include "cli/out_dir_plan.h"

#include <filesystem>
#include <map>
#include <optional>

#include "cli/file_name.h"
#include "conversion/os_file.h"

namespace zererod::cli {

std::vector<PlannedFile> PlanOutDir(const std::string& out_dir, const std::vector<std::string>& inputs)
{
    using zererod::conversion::os::FileIdentity;
    std::vector<std::optional<FileIdentity>> input_identities;
    input_identities.reserve(inputs.size());
    for (const std::string& input : inputs) {
        input_identities.push_back(zererod::conversion::os::IdentityOf(PathOf(input)));
    }
    std::vector<PlannedFile> plan;
    // Outputs all lie in one folder, so one name is one file: the claim is
    // on the name, which the finished output takes over by renaming.
    std::map<std::string, std::string> claimed; // output's name, as the folder compares it -> the input that goes there
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        PlannedFile file;
        file.input = inputs[i];
        const std::filesystem::path name = PathOf(inputs[i]).filename();
        file.output = NameOf(PathOf(out_dir) / name);
        if (const auto output_identity = zererod::conversion::os::IdentityOf(PathOf(file.output))) {
            for (std::size_t j = 0; j < inputs.size(); ++j) {
                if (j != i && input_identities[j] && output_identity->SameFileAs(*input_identities[j]) &&
                    !(input_identities[i] && output_identity->SameFileAs(*input_identities[i]))) {
                    file.refusal = PlannedFile::Refusal::kIsAnotherInput;
                    file.other = inputs[j];
                    break;
                }
            }
        }
        if (file.refusal == PlannedFile::Refusal::kNone) {
            const auto [claim, fresh] = claimed.emplace(FolderKeyOf(name), inputs[i]);
            if (!fresh) {
                file.refusal = PlannedFile::Refusal::kAlreadyClaimed;
                file.other = claim->second;
            }
        }
        plan.push_back(std::move(file));
    }
    return plan;
}

} // namespace zererod::cli
