#include "conversion/replacement.h"

#include "conversion/conversion_record.h"
#include "conversion/problem.h"

namespace zererod::conversion {

Replacement::Replacement(std::filesystem::path target, std::filesystem::path temporary,
                         std::optional<os::FileAttributes> keep, std::optional<os::FileIdentity> never)
    : target_(std::move(target)), temporary_(std::move(temporary)), keep_(std::move(keep)), never_(never)
{
}

std::unique_ptr<Replacement> Replacement::Begin(const std::filesystem::path& target,
                                                std::optional<os::FileAttributes> keep,
                                                std::optional<os::FileIdentity> never, os::File& file,
                                                std::error_code& error)
{
    std::filesystem::path temporary;
    file = os::File::CreateTemporaryBeside(target, !keep.has_value(), temporary, error);
    if (error) {
        return nullptr;
    }
    return std::unique_ptr<Replacement>(new Replacement(target, temporary, std::move(keep), never));
}

Replacement::~Replacement()
{
    if (!done_) {
        os::RemoveTemporary(temporary_);
    }
}

void Replacement::Commit(os::File& file, std::error_code& error)
{
    error.clear();
    // Replacing a file: its new text must be on disk before the rename makes
    // it the only one, or a crash could leave neither. A file new under its
    // name replaces nothing, and a sync per file would make a batch into a
    // fresh folder several times slower for no file that could be lost.
    if (keep_) {
        file.Apply(*keep_, error);
        if (!error) {
            file.Sync(error);
        }
    }
    // After the last write and the sync, which a network file system may
    // take as the time the file was modified: the record holds that time.
    // A record that cannot be left only means there is none.
    if (!error && record_) {
        static_cast<void>(conversion::LeaveRecord(file, *record_));
    }
    std::error_code closing;
    file.Close(closing);
    if (!error) {
        error = closing;
    }
    // Checked once more just before the name changes hands: someone may have
    // pointed it at the input since it was first looked at.
    if (!error && never_) {
        if (const auto now = os::IdentityOf(target_); now && now->SameFileAs(*never_)) {
            error = MakeError(Problem::kOutputChangedHands);
        }
    }
    if (!error) {
        os::RenameTemporary(temporary_, target_, error);
    }
    if (error) {
        os::RemoveTemporary(temporary_);
    }
    done_ = true;
}

void Replacement::Abandon(os::File& file)
{
    std::error_code ignored; // the file goes either way
    file.Close(ignored);
    os::RemoveTemporary(temporary_);
    done_ = true;
}

} // namespace zererod::conversion
