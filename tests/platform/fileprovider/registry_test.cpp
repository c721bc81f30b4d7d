#include "platform/fileprovider/manager/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/core/logger.hpp"
#include "tests/platform/fileprovider/manager_test_environment.hpp"

namespace {

using namespace platform;
using namespace platform::fileprovider;

class RegistryTest : public ::testing::Test {
protected:
    fpt::TestHome home;
    Registry registry;  // constructed after the home, so it lies in the test's data folder

    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a comparison with
    // 0600 also fails if one of those is set.
    static mode_t modeOf(const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // Bypasses the registry's own writer. The folder may not exist yet, and the temporary stream
    // closes at the end of the statement, so the text is on disk before the caller loads it.
    void writeRaw(const std::string& text) {
        fs::create_directories(registry.directory());
        std::ofstream(registry.filePath(), std::ios::binary) << text;
    }
};

TEST_F(RegistryTest, AddRenameStateAndRemoveAreStoredPrivately) {
    EXPECT_EQ(registry.directory(), home.registryDirectory());
    ASSERT_TRUE(registry.load().ok());
    EXPECT_TRUE(registry.load()->empty());

    auto added = registry.addOrRename("cz.kelvo.quillmere", "Quillmere Web");
    ASSERT_TRUE(added.ok());
    EXPECT_TRUE(added->added);
    EXPECT_FALSE(added->renamed);
    EXPECT_EQ(added->record, (DomainRecord{"cz.kelvo.quillmere", "Quillmere Web", false, true, HostState::disconnected}));
    EXPECT_EQ(modeOf(registry.filePath()), 0600u);
    EXPECT_EQ(modeOf(registry.directory()), 0700u);

    ASSERT_TRUE(registry.addOrRename("second", "Druhé").ok());
    // Moves the state away from its default before the rename; a rename that rebuilt the record
    // would fall back to disconnected and fail the check below.
    ASSERT_TRUE(registry.setHostState("cz.kelvo.quillmere", HostState::connected).ok());
    auto renamed = registry.addOrRename("cz.kelvo.quillmere", "Quillmere Web 2");
    ASSERT_TRUE(renamed.ok());
    EXPECT_FALSE(renamed->added);
    EXPECT_TRUE(renamed->renamed);
    auto again = registry.addOrRename("cz.kelvo.quillmere", "Quillmere Web 2");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->added || again->renamed);

    // A fresh reader sees everything, in the order of adding, with the host state kept by the rename.
    auto records = Registry(home.registryDirectory()).load();
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0], (DomainRecord{"cz.kelvo.quillmere", "Quillmere Web 2", false, true, HostState::connected}));
    EXPECT_EQ((*records)[1].identifier, "second");

    ASSERT_TRUE(registry.remove("cz.kelvo.quillmere").ok());
    // Removing an unknown identifier succeeds, whereas setting the state of one, further down, is
    // an error.
    ASSERT_TRUE(registry.remove("never-added").ok());
    auto left = registry.load();
    ASSERT_TRUE(left.ok());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].identifier, "second");

    Status missing = registry.setHostState("cz.kelvo.quillmere", HostState::connected);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kFileProviderErrorDomain, fp_error::providerNotFound));
}

TEST_F(RegistryTest, RefusesIdentifiersAndNamesThatWouldLeaveTheirFolder) {
    struct Case {
        std::string identifier;
        std::string displayName;
    };
    // The first five vary the identifier beside a valid name, the other seven vary the name. The
    // NUL case needs its explicit length of 3, or the string would end after "a".
    const Case cases[] = {
        {"../escape", "Quillmere Web"}, {"a/b", "Quillmere Web"}, {"", "Quillmere Web"},
        {".hidden", "Quillmere Web"},   {std::string(65, 'a'), "Quillmere Web"},
        {"ok", ""},                     {"ok", "."},
        {"ok", ".."},                   {"ok", "a/b"},
        {"ok", std::string("a\0b", 3)}, {"ok", "line\nbreak"},
        {"ok", std::string(256, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier + " | " + c.displayName);
        auto r = registry.addOrRename(c.identifier, c.displayName);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(kCocoaErrorDomain, cocoa_error::fileWriteInvalidFileName));
    }
    // Refusal has to come before any write, so twelve refused calls leave no file behind.
    EXPECT_FALSE(fs::exists(registry.filePath()));
    EXPECT_TRUE(registry.addOrRename("cz.kelvo.quillmere_2-b", "Fotky: léto 2024 (kopie)").ok());
}

// flock locks belong to open file descriptions, so writers with descriptors of their own exclude each
// other across threads exactly as across processes.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Each thread has its own Registry, hence its own lock descriptor. Identifiers such as
        // "d3-7" are unique, so a read and write that overlapped another writer's would leave
        // fewer than 8 * 10 = 80 records.
        writers.emplace_back([&, w] {
            const Registry own(home.registryDirectory());
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "d" + std::to_string(w) + "-" + std::to_string(i);
                EXPECT_TRUE(own.addOrRename(id, id).ok());
            }
        });
    }
    for (auto& t : writers) t.join();
    auto records = registry.load();
    ASSERT_TRUE(records.ok());
    EXPECT_EQ(records->size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(RegistryTest, ReadsWhatItKnowsAndIgnoresUnknownKeys) {
    // Record "a" omits the optional keys and must get the defaults; "b" sets each of them to the
    // opposite, so a key that is ignored by mistake shows up.
    writeRaw(R"({"version":1,"future":true,"domains":[{"identifier":"a","displayName":"A","extra":[1]},)"
             R"({"identifier":"b","displayName":"B","hidden":true,"enabled":false,"hostState":"connected"}]})");
    auto records = registry.load();
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0], (DomainRecord{"a", "A", false, true, HostState::disconnected}));
    EXPECT_EQ((*records)[1], (DomainRecord{"b", "B", true, false, HostState::connected}));
}

TEST_F(RegistryTest, DamagedFileIsMovedAsideReportedAndNotOverwritten) {
    // From text that is no JSON to well-formed JSON with a bad shape, identifier, duplicate, state
    // or type. The last is one byte over 1 MiB, 1048577 spaces.
    const std::string cases[] = {
        "not json at all",
        "[]",
        R"({"version":1})",
        R"({"domains":[{"identifier":"../x","displayName":"A"}]})",
        R"({"domains":[{"identifier":"a","displayName":"A"},{"identifier":"a","displayName":"B"}]})",
        R"({"domains":[{"identifier":"a","displayName":"A","hostState":"flying"}]})",
        R"({"domains":[{"identifier":"a","displayName":7}]})",
        std::string(1024 * 1024 + 1, ' '),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        auto capture = std::make_shared<CaptureLogSink>();
        auto previous = setLogSink(capture);
        writeRaw(text);

        auto loaded = registry.load();
        ASSERT_FALSE(loaded.ok());
        EXPECT_TRUE(loaded.error().is(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile));
        // Asserted, not just expected, because the next line reads this key.
        ASSERT_TRUE(loaded.error().userInfo.count("movedTo"));
        const fs::path aside = loaded.error().userInfo.at("movedTo");
        EXPECT_EQ(aside.parent_path(), registry.directory());
        std::ifstream in(aside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        EXPECT_TRUE(capture->contains("Damaged domain registry"));
        setLogSink(previous);

        // The next writer starts afresh and leaves the damaged copy alone.
        ASSERT_TRUE(registry.addOrRename("fresh", "Fresh").ok());
        EXPECT_TRUE(fs::exists(aside));
        auto records = registry.load();
        ASSERT_TRUE(records.ok());
        EXPECT_EQ(records->size(), 1u);
        // Clears the copy so that the next case starts with just the good file, which writeRaw()
        // then replaces.
        fs::remove(aside);
    }
}

TEST_F(RegistryTest, AFolderInPlaceOfTheFileIsMovedAsideToo) {
    fs::create_directories(registry.filePath());
    auto loaded = registry.load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(loaded.error().is(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile));
    // Can succeed only if load() has freed the path the folder occupied.
    EXPECT_TRUE(registry.addOrRename("a", "A").ok());
}

}  // namespace
