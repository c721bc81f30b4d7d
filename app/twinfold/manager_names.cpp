#include "app/twinfold/manager_names.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdlib>

#include "app/library/asset_file_name.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

namespace {

// The locale whose collation names are sorted by, as the platform's comparison chooses it.
std::string collationLocale() {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        const std::string value(v);
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) return "";
        return value.substr(0, value.find_first_of(".@"));
    }
    return "";
}

std::unique_ptr<icu::Collator> numericCollator(const std::string& localeName, icu::Collator::ECollationStrength strength) {
    const icu::Locale locale = localeName.empty() ? icu::Locale::getRoot() : icu::Locale(localeName.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !c) {
        status = U_ZERO_ERROR;
        c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !c) return nullptr;
    }
    c->setStrength(strength);
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return c;
}

void appendSortKey(const icu::Collator* collator, const icu::UnicodeString& text, std::string& out) {
    if (!collator) return;
    // A sort key ends in a zero byte and holds none before it, so keys laid end to end still compare
    // first by the first key.
    const int32_t length = collator->getSortKey(text, nullptr, 0);
    if (length <= 0) return;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length));
    collator->getSortKey(text, reinterpret_cast<uint8_t*>(out.data() + start), length);
}

}  // namespace

struct NameSortKeys::Collators {
    std::unique_ptr<icu::Collator> secondary;
    std::unique_ptr<icu::Collator> tertiary;
};

NameSortKeys::NameSortKeys() : collators_(std::make_unique<Collators>()) {
    const std::string locale = collationLocale();
    collators_->secondary = numericCollator(locale, icu::Collator::SECONDARY);
    collators_->tertiary = numericCollator(locale, icu::Collator::TERTIARY);
}

NameSortKeys::~NameSortKeys() = default;

std::string NameSortKeys::key(std::string_view name) const {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    std::string out;
    appendSortKey(collators_->secondary.get(), text, out);
    appendSortKey(collators_->tertiary.get(), text, out);
    // Names equal to both collations keep the order of their bytes.
    out.push_back('\0');
    out.append(name);
    return out;
}

bool isValidItemName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.size() >= 256) return false;
    if (name.find('/') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
    if (!platform::isValidUtf8(name)) return false;
    for (char32_t c : platform::decodeUtf8(name)) {
        if (platform::isControlCharacter(c)) return false;
    }
    return true;
}

platform::Error invalidItemNameError() {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteInvalidFileName,
                               platform::localized("Zadej platný název."));
}

std::string nameComparisonKey(std::string_view name) {
    return platform::toNfc(platform::foldText(platform::toNfc(name), platform::FoldOptions{true, false, false}));
}

bool isExactNameMatch(std::string_view a, std::string_view b) { return a == b; }

std::string numberedName(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    const std::string ext = pathExtension(name);
    std::string out = deletingPathExtension(name) + " (" + std::to_string(n) + ")";
    if (!ext.empty()) out += "." + ext;
    return out;
}

platform::Error noFreeNameError(std::string_view name) {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteFileExists,
                               localizedFormat("Pro „%@“ se v cílové složce nenašel volný název.", {std::string(name)}));
}

platform::Result<std::filesystem::path> uniqueDestination(const std::filesystem::path& folder, std::string_view name) {
    for (int n = 1; n <= kMaxFreeNameAttempts; ++n) {
        std::filesystem::path candidate = folder / numberedName(name, n);
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
    }
    return noFreeNameError(name);
}

int renameExclusive(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return EINVAL;
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int err = errno;
    struct stat st;
    if ((err == EINVAL || err == ENOSYS || err == ENOTSUP) && ::lstat(source.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // A file system without the flag: a hard link refuses an existing name just the same.
        if (::link(source.c_str(), destination.c_str()) != 0) return errno;
        if (::unlink(source.c_str()) != 0) {
            const int unlinkErr = errno;
            ::unlink(destination.c_str());
            return unlinkErr;
        }
        return 0;
    }
    return err;
}

}  // namespace quillmere
