/*
 * Checks the SHA-256 and MD5 helpers against published test vectors, and the form of generated and
 * parsed UUID strings.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "platform/core/sha256.hpp"
#include "platform/core/uuid.hpp"

namespace platform {
namespace {

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(hexLower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexLower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexLower(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million bytes in pieces of 1000. A piece is 15 blocks of 64 bytes plus 40 more, so
    // update() has to carry a partial block from call to call.
    Sha256 incremental;
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i) incremental.update(chunk);
    EXPECT_EQ(hexLower(incremental.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha256(toBytes("abc")), sha256("abc"));
    EXPECT_EQ(md5HexLower(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Uuid, UpperCaseTextForm) {
    const std::string a = newUuidString();
    ASSERT_EQ(a.size(), 36u);
    for (char c : a) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << a;
    EXPECT_TRUE(isUuidString(a));
    EXPECT_NE(a, newUuidString());
    // Lower case is accepted when checking, although new strings are made in upper case.
    EXPECT_TRUE(isUuidString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // Refused are the empty text, missing hyphens, 35 characters, a digit outside hexadecimal and
    // a trailing newline.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isUuidString(bad));
    }
}

}  // namespace
}  // namespace platform
