/*
 * Keeps a small locked JSON record for each running export's work folder, so that a later start
 * can remove folders whose process ended early. A run creates its record after making the folder
 * and clears it once the folder is moved or removed. The lock on the open file tells a live run
 * from a dead one: the clean-up passes over a record it cannot lock. It deletes a folder only if
 * name, device and inode still match the record.
 */
#include "app/export/export_work_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/core/paths.hpp"
#include "platform/core/uuid.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// Must agree with the name that the export run gives its work folder; otherwise the clean-up
// passes over the record.
constexpr std::string_view kWorkFolderPrefix = ".Quillmere-";
constexpr std::string_view kRecordSuffix = ".json";

fs::path stateHome() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative value is ignored, as it would name a different folder depending on the working
    // folder of the process.
    if (state != nullptr && state[0] == '/') return state;
    return platform::homeDirectory() / ".local" / "state";
}

}  // namespace

bool isExportWorkFolderName(std::string_view name) {
    // 11 bytes of prefix and 36 of UUID make 47. The length is tested first, so the substr calls
    // below stay within the name.
    return name.size() == kWorkFolderPrefix.size() + 36 && name.substr(0, kWorkFolderPrefix.size()) == kWorkFolderPrefix &&
           platform::isUuidString(name.substr(kWorkFolderPrefix.size()));
}

platform::Result<fs::path> exportWorkFolderRecordsFolder(const std::optional<fs::path>& stateFolder) {
    const fs::path folder = (stateFolder ? *stateFolder : stateHome() / "Quillmere") / "export-work-folders";
    if (auto made = platform::createDirectories(folder, 0700); !made) return made.error();
    return folder;
}

platform::Result<ExportWorkFolderRecord> ExportWorkFolderRecord::create(const fs::path& workFolder,
                                                                        const std::optional<fs::path>& stateFolder) {
    auto folder = exportWorkFolderRecordsFolder(stateFolder);
    if (!folder) return folder.error();
    // The clean-up runs in another process, from another working folder: only an absolute path names
    // the same folder there.
    std::error_code ec;
    const fs::path absolute = fs::absolute(workFolder, ec).lexically_normal();
    if (ec) return platform::fileReadError(ec.value());
    struct stat st {};
    // The folder must exist already, because its device and inode go into the record.
    if (::lstat(absolute.c_str(), &st) != 0) return platform::fileReadError(errno);

    nlohmann::json json;
    json["folder"] = absolute.string();
    // Path and name alone do not prove identity; with device and inode the clean-up leaves alone
    // another folder that has since taken the same path.
    json["device"] = std::uint64_t(st.st_dev);
    json["inode"] = std::uint64_t(st.st_ino);
    const std::string text = json.dump();

    // Written and locked under a name the clean-up ignores, then given its final name: the clean-up
    // never sees a record that is not locked yet.
    const std::string name = workFolder.filename().string();
    const fs::path pending = *folder / ("." + name + ".pending");
    ExportWorkFolderRecord record;
    // The lock belongs to the open file and not to its name, so it survives the rename below.
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to a program started
    // meanwhile.
    record.lock_ = platform::UniqueFd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!record.lock_.valid()) return platform::fileWriteError(errno);
    if (::flock(record.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::unlink(pending.c_str());
        return platform::fileWriteError(err);
    }
    platform::Status written = platform::writeAll(record.lock_.get(), text);
    // Flushed before the rename, so that the final name does not appear for contents that have not
    // reached the disk.
    if (written && ::fsync(record.lock_.get()) != 0) written = platform::fileWriteError(errno);
    const fs::path final = *folder / (name + std::string(kRecordSuffix));
    if (written && ::rename(pending.c_str(), final.c_str()) != 0) written = platform::fileWriteError(errno);
    if (!written) {
        ::unlink(pending.c_str());
        record.lock_.reset();
        return written.error();
    }
    // Set only once the final file exists; until then clear() has nothing to unlink.
    record.file_ = final;
    return record;
}

void ExportWorkFolderRecord::clear() {
    // Unlinked while still locked, so no clean-up can take the record in between. Calling it
    // again, or on a record that was never created, does nothing.
    if (!file_.empty()) ::unlink(file_.c_str());
    file_.clear();
    lock_.reset();
}

// Leaves the file in place but gives up its lock, so a later clean-up may take the record and the
// folder it names.
void ExportWorkFolderRecord::abandon() {
    file_.clear();
    lock_.reset();
}

int removeLeftoverExportWorkFolders(const std::optional<fs::path>& stateFolder) {
    auto folder = exportWorkFolderRecordsFolder(stateFolder);
    if (!folder) return 0;
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Skips foreign files and the pending records, which end in ".pending". A name that passes
        // has 47 + 5 = 52 bytes.
        if (name.size() <= kRecordSuffix.size() || name.substr(name.size() - kRecordSuffix.size()) != kRecordSuffix ||
            !isExportWorkFolderName(name.substr(0, name.size() - kRecordSuffix.size())))
            continue;
        platform::UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) continue;
        // A record whose run is still going stays, whichever process runs it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        auto text = platform::readFile(entry.path(), 64 * 1024);
        bool keepRecord = false;
        if (text) {
            // Parsing without exceptions: broken text gives a value that is not an object, so no
            // folder is touched and the record is dropped below.
            const auto json = nlohmann::json::parse(*text, nullptr, false);
            if (json.is_object() && json.contains("folder") && json["folder"].is_string() && json.contains("device") &&
                json["device"].is_number_unsigned() && json.contains("inode") && json["inode"].is_number_unsigned()) {
                const fs::path work = json["folder"].get<std::string>();
                struct stat st {};
                // lstat does not follow links, so a link put at the path fails the directory test.
                // A finished export has been renamed, so its old path is gone and only the record
                // goes.
                if (isExportWorkFolderName(work.filename().string()) && work.is_absolute() &&
                    ::lstat(work.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    std::uint64_t(st.st_dev) == json["device"].get<std::uint64_t>() &&
                    std::uint64_t(st.st_ino) == json["inode"].get<std::uint64_t>()) {
                    if (platform::removeTree(work)) ++removed;
                    else keepRecord = true;  // tried again at the next start
                }
            }
        }
        // The record goes after a successful removal and also when it no longer matches a folder.
        // The lock is released when fd closes at the end of the pass.
        if (!keepRecord) ::unlink(entry.path().c_str());
    }
    return removed;
}

}  // namespace quillmere
