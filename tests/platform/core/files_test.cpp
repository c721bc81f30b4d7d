/*
 * Exercises the file helpers of platform/core against real files, links, FIFOs, pipes and devices.
 * Each test builds its tree in its own TemporaryFolder, runs a helper, then looks at what is left
 * on disk: contents, modes and the full list of names. Helpers ending in At work on a name
 * relative to an open directory, so their tests first open the folder with openDirectoryNoFollow.
 * Failures are checked by error code as well as by outcome, since callers can tell errors apart
 * only by it. The umask is state of the whole process, so tests that change it put it back before
 * their first assertion.
 */
#include "platform/core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/temporary_home.hpp"

namespace platform {
namespace {

using quillmere::testing::TemporaryFolder;

// Sorted because directory_iterator gives no fixed order, so tests can compare with an exact list.
// Hidden names are listed too, which is how a leftover temporary file would show up.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits and keeps the permission, setuid, setgid and sticky bits.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(Files, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    TemporaryFolder tmp;
    const fs::path file = tmp.path() / "revision";
    ASSERT_TRUE(atomicWriteFile(file, "first").ok());
    // The replacement asks for a mode of its own, so the 0640 expected below has to come from this
    // call. Without a mode, atomicWriteAt is expected to give 0600.
    ASSERT_TRUE(atomicWriteFile(file, "second", 0640).ok());
    EXPECT_EQ(readFile(file).value(), "second");
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"revision"});

    auto dir = openDirectoryNoFollow(tmp.path());
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(atomicWriteAt(dir->get(), "reply", "{}").ok());
    EXPECT_EQ(readFileAt(dir->get(), "reply", 100).value(), "{}");
    EXPECT_EQ(modeOf(tmp.path() / "reply"), 0600u);
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"reply", "revision"}));
}

TEST(Files, FailedAtomicWriteLeavesNoTemporary) {
    TemporaryFolder tmp;
    // The target is a non-empty directory: the final rename fails.
    ASSERT_TRUE(createDirectories(tmp.path() / "busy" / "inner").ok());
    auto st = atomicWriteFile(tmp.path() / "busy", "data");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().domain, "NSCocoaErrorDomain");
    // Only the directory itself may remain: the data had been meant for its parent folder, where
    // an abandoned temporary would be a second name.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"busy"});
}

TEST(Files, NamesOfDescriptorCallsAreSingleComponents) {
    TemporaryFolder tmp;
    auto dir = openDirectoryNoFollow(tmp.path());
    ASSERT_TRUE(dir.ok());
    // None of these names a direct child of the open directory: they are empty, the directory
    // itself, its parent, or a path through another component. Writing, reading and removing must
    // all refuse them.
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
        SCOPED_TRACE(bad);
        auto st = atomicWriteAt(dir->get(), bad, "x");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code, 514);
        EXPECT_FALSE(readFileAt(dir->get(), bad, 10).ok());
        EXPECT_FALSE(removeAt(dir->get(), bad).ok());
    }
}

TEST(Files, RenameNoReplaceRefusesAnExistingTarget) {
    TemporaryFolder tmp;
    ASSERT_TRUE(atomicWriteFile(tmp.path() / "a", "A").ok());
    ASSERT_TRUE(atomicWriteFile(tmp.path() / "b", "B").ok());
    // A plain rename would silently replace "b". Both contents are read afterwards to show that
    // the refusal left source and target untouched.
    auto st = renameNoReplace(tmp.path() / "a", tmp.path() / "b");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, 516);
    EXPECT_EQ(readFile(tmp.path() / "b").value(), "B");
    EXPECT_EQ(readFile(tmp.path() / "a").value(), "A");

    ASSERT_TRUE(renameNoReplace(tmp.path() / "a", tmp.path() / "c").ok());
    EXPECT_EQ(readFile(tmp.path() / "c").value(), "A");

    auto dir = openDirectoryNoFollow(tmp.path());
    ASSERT_TRUE(dir.ok());
    // By now "c" holds what was "a", and "b" still exists, so the descriptor variant meets the
    // same conflict and must give the same code.
    EXPECT_EQ(renameAtNoReplace(dir->get(), "c", dir->get(), "b").error().code, 516);
    EXPECT_TRUE(renameAtNoReplace(dir->get(), "c", dir->get(), "d").ok());
}

TEST(Files, ReadFileAtRefusesFifoSymlinkAndOversizedFileWithoutBlocking) {
    TemporaryFolder tmp;
    // Opening a FIFO for reading normally blocks until a writer appears, so a regression here
    // would hang the test instead of failing an expectation.
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(atomicWriteFile(tmp.path() / "real", "0123456789").ok());
    fs::create_symlink(tmp.path() / "real", tmp.path() / "link");
    auto dir = openDirectoryNoFollow(tmp.path());
    ASSERT_TRUE(dir.ok());

    EXPECT_FALSE(readFileAt(dir->get(), "fifo", 100).ok());  // returns at once: no writer is waited for
    EXPECT_FALSE(readFileAt(dir->get(), "link", 100).ok());
    // The file has 10 bytes. A limit of 9 is an error, not a shortened result, while a limit of
    // exactly 10 still reads everything.
    EXPECT_FALSE(readFileAt(dir->get(), "real", 9).ok());
    EXPECT_EQ(readFileAt(dir->get(), "real", 10).value(), "0123456789");
    auto missing = readFileAt(dir->get(), "missing", 10);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, 260);
    EXPECT_FALSE(readFile(tmp.path() / "fifo").ok());
    EXPECT_FALSE(readFile(tmp.path() / "real", 5).ok());
}

TEST(Files, NoFollowOpensRefuseLinks) {
    TemporaryFolder tmp;
    ASSERT_TRUE(createDirectories(tmp.path() / "dir").ok());
    fs::create_directory_symlink(tmp.path() / "dir", tmp.path() / "dirlink");
    EXPECT_TRUE(openDirectoryNoFollow(tmp.path() / "dir").ok());
    EXPECT_FALSE(openDirectoryNoFollow(tmp.path() / "dirlink").ok());
    auto root = openDirectoryNoFollow(tmp.path());
    ASSERT_TRUE(root.ok());
    EXPECT_TRUE(openDirectoryAtNoFollow(root->get(), "dir").ok());
    EXPECT_FALSE(openDirectoryAtNoFollow(root->get(), "dirlink").ok());

    auto created = openAtNoFollow(root->get(), "new", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(created.ok());
    const int flags = ::fcntl(created->get(), F_GETFD);
    // The flags passed above lack O_CLOEXEC, so the descriptor flag must have been added by
    // openAtNoFollow itself.
    EXPECT_TRUE(flags & FD_CLOEXEC);
    auto again = openAtNoFollow(root->get(), "new", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, 516);
}

TEST(Files, CreateDirectoriesIsPrivateAndKeepsExistingOnes) {
    TemporaryFolder tmp;
    ::chmod(tmp.path().c_str(), 0755);
    // With an empty umask nothing is masked away, so the 0700 found below can only be the mode
    // createDirectories asked for.
    const mode_t old = ::umask(0);
    auto st = createDirectories(tmp.path() / "a" / "b" / "c");
    ::umask(old);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(modeOf(tmp.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(tmp.path() / "a" / "b" / "c"), 0700u);
    // The folder that was already there keeps its 0755; only newly made levels become private.
    EXPECT_EQ(modeOf(tmp.path()), 0755u);
    EXPECT_TRUE(createDirectories(tmp.path() / "a" / "b").ok());
    ASSERT_TRUE(atomicWriteFile(tmp.path() / "file", "x").ok());
    EXPECT_FALSE(createDirectories(tmp.path() / "file" / "sub").ok());
}

TEST(Files, CreateDirectoriesForAPersonTakeTheUmask) {
    struct Case {
        mode_t umask;
        mode_t asked;
        mode_t made;
    };
    // The result is the asked mode without the umask bits: 0777 under 027 gives 0750, and 0700
    // under 022 stays 0700 because the mask never adds a bit. Both new levels must get it.
    for (const Case c : {Case{022, 0777, 0755}, Case{027, 0777, 0750}, Case{077, 0777, 0700}, Case{022, 0700, 0700}}) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.umask << " " << c.asked);
        TemporaryFolder tmp;
        const mode_t old = ::umask(c.umask);
        auto st = createDirectories(tmp.path() / "2024" / "03", c.asked);
        ::umask(old);
        ASSERT_TRUE(st.ok());
        EXPECT_EQ(modeOf(tmp.path() / "2024"), c.made);
        EXPECT_EQ(modeOf(tmp.path() / "2024" / "03"), c.made);
    }
}

TEST(Files, RemoveTreeDoesNotFollowLinks) {
    TemporaryFolder outside;
    ASSERT_TRUE(atomicWriteFile(outside.path() / "keep", "k").ok());
    TemporaryFolder tmp;
    const fs::path tree = tmp.path() / "tree";
    ASSERT_TRUE(createDirectories(tree / "sub" / "deeper").ok());
    ASSERT_TRUE(atomicWriteFile(tree / "sub" / "deeper" / "f", "x").ok());
    // A removal that followed this link would go on into the other temporary folder and delete
    // "keep".
    fs::create_directory_symlink(outside.path(), tree / "sub" / "escape");
    ASSERT_TRUE(removeTree(tree).ok());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside.path() / "keep"));
    EXPECT_TRUE(removeTree(tree).ok());  // missing is fine

    // A link given as the tree itself is removed as a link.
    fs::create_directory_symlink(outside.path(), tmp.path() / "link");
    ASSERT_TRUE(removeTree(tmp.path() / "link").ok());
    EXPECT_TRUE(fs::exists(outside.path() / "keep"));
}

TEST(Files, RemoveAtRemovesFilesAndEmptyDirectoriesOnly) {
    TemporaryFolder tmp;
    ASSERT_TRUE(createDirectories(tmp.path() / "empty").ok());
    ASSERT_TRUE(createDirectories(tmp.path() / "full" / "x").ok());
    ASSERT_TRUE(atomicWriteFile(tmp.path() / "f", "x").ok());
    auto dir = openDirectoryNoFollow(tmp.path());
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(removeAt(dir->get(), "f").ok());
    EXPECT_TRUE(removeAt(dir->get(), "empty").ok());
    EXPECT_FALSE(removeAt(dir->get(), "full").ok());
    // Unlike removeTree, removeAt reports a missing name as an error.
    EXPECT_FALSE(removeAt(dir->get(), "missing").ok());
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"full"});
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The 7 steps through all 26 letters and i / 251 shifts the sequence every 251 bytes, so
    // misplaced blocks are noticed. Byte 0 is 'a', but byte 65536 gives (458752 + 261) % 26 = 9,
    // which is 'j'; a 64 KiB step copied twice would therefore not match.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

UniqueFd openFileWith(const fs::path& path, std::string_view contents) {
    EXPECT_TRUE(atomicWriteFile(path, contents).ok());
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The read end of a pipe that holds `contents` (small enough for the pipe) and is closed for writing.
UniqueFd pipeWith(std::string_view contents) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Owning the write end here closes it on return. Otherwise the reader would never see the end
    // of the data and a copy would wait forever. The contents are written before anyone reads, so
    // more than the pipe's capacity would block.
    UniqueFd writeEnd(ends[1]);
    EXPECT_TRUE(writeAll(writeEnd.get(), contents).ok());
    return UniqueFd(ends[0]);
}

TEST(Files, CopyAllCopiesFromEverySourceInKernelOrThroughReads) {
    TemporaryFolder tmp;
    const std::string big = pattern(200 * 1024);
    // Files in /proc report a size of 0 although they yield bytes, so a copy that relied on the
    // size would come out empty.
    const auto procText = readFile("/proc/self/cmdline");
    ASSERT_TRUE(procText.ok() && !procText->empty());
    struct Case {
        const char* name;
        std::function<UniqueFd()> source;
        std::string expected;
        std::string targetStart;  // the target is opened O_APPEND when not empty
    };
    const std::vector<Case> cases = {
        {"regular file in several steps", [&] { return openFileWith(tmp.path() / "big", big); }, big, ""},
        {"from the source's offset",
         [&] {
             UniqueFd fd = openFileWith(tmp.path() / "offset", "0123456789");
             ::lseek(fd.get(), 4, SEEK_SET);
             return fd;
         },
         "456789", ""},
        {"empty file", [&] { return openFileWith(tmp.path() / "empty", ""); }, "", ""},
        {"pipe", [&] { return pipeWith(big.substr(0, 3000)); }, big.substr(0, 3000), ""},
        {"file of /proc", [] { return UniqueFd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC)); }, *procText, ""},
        {"target opened for appending", [&] { return openFileWith(tmp.path() / "tail", "tail"); }, "head+tail",
         "head+"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd from = c.source();
        ASSERT_TRUE(from.valid());
        const fs::path target = tmp.path() / ("copy-" + std::to_string(index++));
        int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
        if (!c.targetStart.empty()) {
            ASSERT_TRUE(atomicWriteFile(target, c.targetStart).ok());
            // O_EXCL has to go because the target already exists. On Linux, copy_file_range
            // refuses a target opened with O_APPEND, so this case needs another way of copying.
            flags = O_WRONLY | O_APPEND | O_CLOEXEC;
        }
        UniqueFd to(::open(target.c_str(), flags, 0600));
        ASSERT_TRUE(to.valid());
        std::size_t stepped = 0;
        int steps = 0;
        const Status status = copyAll(from.get(), to.get(), 64 * 1024, [&](std::size_t bytes) {
            EXPECT_LE(bytes, 64u * 1024);
            stepped += bytes;
            ++steps;
            return true;
        });
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(readFile(target).value(), c.expected);
        // Steps count only copied bytes: "head+tail" minus "head+" leaves 4.
        EXPECT_EQ(stepped, c.expected.size() - c.targetStart.size());
        // 200 KiB in steps of at most 64 KiB takes at least four, as three cover only 192 KiB. An
        // empty source must not call the step at all.
        if (c.expected.size() > 3 * 64 * 1024) {
            EXPECT_GE(steps, 4);
        }
        if (c.expected.empty()) {
            EXPECT_EQ(steps, 0);
        }
    }
}

TEST(Files, CopyAllStopsWhenTheStepSaysSo) {
    TemporaryFolder tmp;
    const std::string bytes = pattern(12 * 1024);
    const std::vector<std::pair<const char*, std::function<UniqueFd()>>> sources = {
        {"regular file", [&] { return openFileWith(tmp.path() / "source", bytes); }},
        {"pipe", [&] { return pipeWith(bytes); }},
    };
    int index = 0;
    for (const auto& [name, source] : sources) {
        SCOPED_TRACE(name);
        UniqueFd from = source();
        const fs::path target = tmp.path() / ("copy-" + std::to_string(index++));
        UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        int steps = 0;
        // The step accepts the first 4096 bytes and declines after the second. Those bytes are
        // already written by then, so the target keeps 8192 of 12288 bytes and the stop is
        // reported as a cancellation.
        const Status status = copyAll(from.get(), to.get(), 4096, [&](std::size_t) { return ++steps < 2; });
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(isCancellation(status.error()));
        EXPECT_EQ(steps, 2);
        EXPECT_EQ(readFile(target).value(), bytes.substr(0, 8192));
    }
}

TEST(Files, CopyAllFailuresAreWriteErrorsOfTheirErrno) {
    TemporaryFolder tmp;
    UniqueFd source = openFileWith(tmp.path() / "source", "some bytes");
    UniqueFd target(::open((tmp.path() / "target").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    UniqueFd readOnlyTarget = openFileWith(tmp.path() / "read-only", "");
    UniqueFd folder(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Every write to this device fails with ENOSPC, which stands in for a full disk.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    // Taken after all other opens, because the next open in the process could be given this number
    // again and make it valid.
    const int closed = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)).get();  // closed again at once
    ASSERT_TRUE(source.valid() && target.valid() && readOnlyTarget.valid() && folder.valid() && full.valid());
    struct Case {
        const char* name;
        int from;
        int to;
        long code;
        int err;
    };
    const Case cases[] = {
        {"closed source", closed, target.get(), cocoa_error::fileWriteUnknown, EBADF},
        {"closed target", source.get(), closed, cocoa_error::fileWriteUnknown, EBADF},
        {"target open only for reading", source.get(), readOnlyTarget.get(), cocoa_error::fileWriteUnknown, EBADF},
        {"folder as source", folder.get(), target.get(), cocoa_error::fileWriteUnknown, EISDIR},
        {"full device", source.get(), full.get(), cocoa_error::fileWriteOutOfSpace, ENOSPC},
    };
    // The cases share one source descriptor and its offset. Without rewinding, a case could start
    // at the end of the file, find nothing to write and succeed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::lseek(source.get(), 0, SEEK_SET);
        const Status status = copyAll(c.from, c.to);
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is(kCocoaErrorDomain, c.code)) << status.error().code;
        // The underlying errno is kept as text, the domain and the number separated by a space.
        // Failures on the reading side, such as EISDIR, also carry a file-write code.
        EXPECT_EQ(status.error().userInfo.at("NSUnderlyingError"),
                  std::string(kPosixErrorDomain) + " " + std::to_string(c.err));
    }
}

TEST(Files, PrivateToUser) {
    // The stat is filled by hand, so another owner can be tested without needing the rights to
    // create such a file.
    struct stat st {};
    st.st_uid = ::geteuid();
    st.st_mode = S_IFDIR | 0700;
    EXPECT_TRUE(isPrivateToUser(st));
    // Others may read and enter the folder; what disqualifies it is write permission for group
    // (0770) or others (0702), or a different owner even at 0700.
    st.st_mode = S_IFDIR | 0755;
    EXPECT_TRUE(isPrivateToUser(st));
    st.st_mode = S_IFDIR | 0770;
    EXPECT_FALSE(isPrivateToUser(st));
    st.st_mode = S_IFDIR | 0702;
    EXPECT_FALSE(isPrivateToUser(st));
    st.st_mode = S_IFDIR | 0700;
    st.st_uid = ::geteuid() + 1;
    EXPECT_FALSE(isPrivateToUser(st));
}

}  // namespace
}  // namespace platform
