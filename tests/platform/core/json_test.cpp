/*
 * Checks JSON output, parsing and typed reading. Output comes from two sides, a document tree
 * passed to jsonDump() and a JsonWriter that appends to a string, and both must give the same
 * bytes. Parsed text goes through JsonObjectReader, which turns missing keys, wrong types and
 * broken input into distinct decoding errors. Numbers and dates have a fixed text form, so several
 * cases compare the exact output.
 */
#include "platform/core/json.hpp"

#include <gtest/gtest.h>

#include "platform/core/number_text.hpp"

namespace platform {
namespace {

using namespace std::chrono;

TEST(Json, WritesCompactInDeclarationOrderWithEscapedSlashes) {
    Json v = Json::object();
    // "zeta" goes in before "alpha", so sorted keys would fail the comparison below.
    v["zeta"] = "a/b";
    v["alpha"] = 1;
    v["nested"] = Json::array({true, nullptr, "č😀"});
    // The explicit length covers four bytes: a control character, a newline, a quote and a
    // backslash.
    v["control"] = std::string("\x01\n\"\\", 4);
    EXPECT_EQ(jsonDump(v), "{\"zeta\":\"a\\/b\",\"alpha\":1,\"nested\":[true,null,\"č😀\"],"
                           "\"control\":\"\\u0001\\n\\\"\\\\\"}");
    // Text that is not UTF-8 is repaired rather than written as bytes no parser accepts.
    EXPECT_EQ(jsonDump(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
    auto back = jsonParse(jsonDump(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
}

TEST(Json, WriterWritesWhatTheDocumentDumps) {
    const std::string odd = "quote \" back \\ slash / \b\f\n\r\t \x01\x1f end";
    Json expected = Json::object();
    expected["text"] = odd;
    // One byte that cannot occur in UTF-8 and one lead byte without its continuation; both writers
    // must repair them alike.
    expected["broken"] = "a\xFF\xC3";
    expected["empty"] = Json::array();
    expected["list"] = Json::array({Json::object(), "č😀", -7, 0.25, false});
    // The smallest 64-bit integer is written as a subtraction because its positive counterpart
    // does not fit the type.
    expected["nested"] = Json::object({{"n", -9223372036854775807LL - 1}, {"d", jsonDate(Date{seconds(0)})}});
    expected["data"] = jsonBytes(Bytes{0, 0xFF, 0x10});

    std::string text;
    // The writer appends straight to the text. Its calls must follow the order in which the
    // document above was filled, because the comparison is byte for byte.
    JsonWriter w(text);
    w.beginObject();
    w.key("text");
    w.string(odd);
    w.key("broken");
    w.string("a\xFF\xC3");
    w.key("empty");
    w.beginArray();
    w.endArray();
    w.key("list");
    w.beginArray();
    w.beginObject();
    w.endObject();
    w.string("č😀");
    w.integer(-7);
    w.number(0.25);
    w.boolean(false);
    w.endArray();
    w.key("nested");
    w.beginObject();
    w.key("n");
    w.integer(-9223372036854775807LL - 1);
    w.key("d");
    w.date(Date{seconds(0)});
    w.endObject();
    w.key("data");
    w.bytes(Bytes{0, 0xFF, 0x10});
    w.endObject();
    EXPECT_EQ(text, jsonDump(expected));
}

TEST(Json, DoublesAlwaysHaveAFractionAndNeverAnExponent) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1700000000.0, "1700000000.0"}, {0.5, "0.5"}, {-2.0, "-2.0"}, {0.1, "0.1"},
        {1e20, "100000000000000000000.0"}, {1.5e-7, "0.00000015"}, {721692800.25, "721692800.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jsonDump(Json(c.value)), c.text);
        EXPECT_EQ(formatDouble(c.value), c.text);
        auto parsed = jsonParse(c.text);
        ASSERT_TRUE(parsed.ok());
        // The short decimal text must read back as exactly the same double.
        EXPECT_EQ(parsed->get<double>(), c.value);
    }
}

TEST(Json, DatesAreSecondsSinceTheReferenceDate) {
    // The reference date is 978307200 s after the Unix epoch, so this moment is 1700000000 -
    // 978307200 = 721692800.
    const Date unix1700000000 = Date{seconds(1700000000)};
    EXPECT_EQ(jsonDump(jsonDate(unix1700000000)), "721692800.0");
    EXPECT_EQ(jsonDump(jsonDate(Date{seconds(978307200)} + milliseconds(250))), "0.25");
    EXPECT_EQ(jsonDump(jsonDate(Date{seconds(978307200)} - seconds(1))), "-1.0");

    auto parsed = jsonParse("{\"d\":721692800.125,\"w\":0,\"n\":-86400.5}");
    ASSERT_TRUE(parsed.ok());
    auto reader = JsonObjectReader::make(*parsed);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader->date("d").value(), unix1700000000 + milliseconds(125));
    // A whole number without a fraction is accepted as a date too.
    EXPECT_EQ(reader->date("w").value(), Date{seconds(978307200)});
    EXPECT_EQ(reader->date("n").value(), Date{seconds(978307200 - 86400)} - milliseconds(500));
    // Dates beyond what 64 bits of nanoseconds hold saturate instead of wrapping around.
    EXPECT_GT(dateFromSecondsSinceReferenceDate(1.8e19), dateFromSecondsSinceReferenceDate(8.0e9));
    // Signed 64-bit nanoseconds reach about 9.2e9 s either way. 8.0e9 still fits after the shift
    // to the Unix epoch, whereas 1.8e19 does not, and wrapping could turn the comparison around.
    EXPECT_LT(dateFromSecondsSinceReferenceDate(-1.8e19), dateFromSecondsSinceReferenceDate(-8.0e9));
    // A fraction far from whole milliseconds keeps about a microsecond of precision.
    const Date fine = dateFromSecondsSinceReferenceDate(721692800.123456);
    // Near 7.2e8 neighbouring doubles are about 0.12 microseconds apart, so the result cannot be
    // exact to the nanosecond.
    EXPECT_LT(abs(fine - (unix1700000000 + microseconds(123456))), microseconds(1));
}

TEST(Json, ReaderTreatsNullAsAbsentAndIgnoresUnknownKeys) {
    auto parsed = jsonParse(
        "{\"name\":\"Výlet\",\"count\":3,\"ratio\":0.5,\"flag\":true,\"data\":\"AQI=\",\"missingValue\":null,"
        "\"whole\":4.0,\"unknown\":{\"deep\":[1,2]}}");
    ASSERT_TRUE(parsed.ok());
    auto r = JsonObjectReader::make(*parsed);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->string("name").value(), "Výlet");
    EXPECT_EQ(r->integer("count").value(), 3);
    // 4.0 counts as an integer because nothing is lost; 0.5 is refused further down.
    EXPECT_EQ(r->integer("whole").value(), 4);
    EXPECT_EQ(r->number("count").value(), 3.0);
    EXPECT_EQ(r->number("ratio").value(), 0.5);
    EXPECT_TRUE(r->boolean("flag").value());
    EXPECT_EQ(r->bytes("data").value(), (Bytes{1, 2}));

    EXPECT_FALSE(r->has("missingValue"));
    EXPECT_EQ(r->find("missingValue"), nullptr);
    // The outer result succeeds and holds an empty optional, so absence is not an error for the
    // optional readers.
    EXPECT_EQ(r->optionalString("missingValue").value(), std::nullopt);
    EXPECT_EQ(r->optionalInteger("absent").value(), std::nullopt);
    EXPECT_EQ(r->optionalDate("absent").value(), std::nullopt);

    for (const char* key : {"absent", "missingValue"}) {
        SCOPED_TRACE(key);
        auto e = r->string(key);
        ASSERT_FALSE(e.ok());
        // A required key gives this code whether it is absent or null; a value of the wrong type
        // gives 4864 instead.
        EXPECT_EQ(e.error().code, 4865);
        EXPECT_TRUE(isDecodingError(e.error()));
    }
    auto mismatch = r->string("count");
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().code, 4864);
    EXPECT_EQ(mismatch.error().userInfo.at("DecodingError"), "typeMismatch");
    EXPECT_FALSE(r->integer("ratio").ok());
    EXPECT_FALSE(r->bytes("name").ok());  // not Base64

    // A reader can only be made from an object, so another top-level value fails before any key is
    // read.
    EXPECT_FALSE(JsonObjectReader::make(Json::array()).ok());
}

TEST(Json, ParseFailuresAreDataCorrupted) {
    // Empty and cut-off text, a missing value, a trailing comma and invalid UTF-8 all fail.
    // Parsing refuses the bad byte that writing would repair.
    for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "\"\xFF\"", "nul"}) {
        SCOPED_TRACE(bad);
        auto r = jsonParse(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, 4864);
        EXPECT_EQ(r.error().userInfo.at("DecodingError"), "dataCorrupted");
    }
    auto escaped = jsonParse("\"a\\/b\\u00e9\"");
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(escaped->get<std::string>(), "a/bé");
}

}  // namespace
}  // namespace platform
