#include "rewrite/DumpRewriteStream.h"
#include "rewrite/SearchReplace.h"

#include "PhpSerializedChecker.h"
#include "PhpUnserialize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvrn {
namespace {

using test::phpArray;
using test::phpObject;
using test::phpString;

const std::string kOld = "http://localhost:8080";
const std::string kNew = "https://example.com";

std::string custom(std::string_view className, const std::string& payload) {
    return "C:" + std::to_string(className.size()) + ":\"" + std::string(className) +
           "\":" + std::to_string(payload.size()) + ":{" + payload + "}";
}

// An array whose strings hold the address, one of them serialized data itself: the
// pattern rule fixes the inner lengths but cannot fix the outer one.
std::string withNestedAddress() {
    const std::string inner = phpArray({{phpString("u"), phpString(kOld + "/x")}});
    return phpArray({{phpString("nested"), phpString(inner)}, {phpString("url"), phpString(kOld)}});
}

std::string nestedArrays(int depth, const std::string& core) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "a:1:{i:0;";
    return text + core + std::string(static_cast<std::size_t>(depth), '}');
}

// What WordPress stores and must read back after a move: checked with PHP itself.
TEST(SerializedValuePhpTest, RewrittenValuesStayReadableByPhp) {
    struct Case {
        std::string name;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"enum beside nested data",
         phpArray({{phpString("suit"), "E:6:\"Suit:H\";"}, {phpString("data"), phpString(withNestedAddress())}})},
        {"enum as a member", phpArray({{phpString("suit"), "E:6:\"Suit:S\";"}, {phpString("url"), phpString(kOld)}})},
        {"custom object writing serialize()", custom("Legacy", withNestedAddress())},
        {"ArrayObject's own form",
         custom("ArrayObject", "x:i:0;" +
                                   phpArray({{phpString("url"), phpString(kOld)},
                                             {phpString("data"), phpString(withNestedAddress())}}) +
                                   ";m:a:0:{}")},
        {"SplObjectStorage's own form",
         custom("SplObjectStorage", "x:i:1;" + phpObject("stdClass", {{phpString("url"), phpString(kOld)}}) + "," +
                                        phpString(withNestedAddress()) + ";m:a:0:{}")},
        {"SplDoublyLinkedList's own form",
         custom("SplDoublyLinkedList", "i:0;:" + phpString(kOld) + ":" + phpString(withNestedAddress()))},
        {"custom object inside an array", phpArray({{"i:0;", custom("Legacy", withNestedAddress())}})},
    };
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    for (const Case& c : cases) {
        inputs.push_back(c.value);
        outputs.push_back(SearchReplace::replaceURLInValue(c.value, kOld, kNew));
    }
    const auto before = test::phpUnserialize(inputs);
    const auto after = test::phpUnserialize(outputs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(before[i]) << "test input must be valid: " << inputs[i];
        ASSERT_TRUE(after[i]) << outputs[i];
        // PHP's own reading holds the new address everywhere and the old one nowhere.
        EXPECT_EQ(after[i]->find(kOld), std::string::npos) << *after[i];
        EXPECT_NE(after[i]->find(kNew), std::string::npos) << *after[i];
    }
}

TEST(SerializedValuePhpTest, PayloadsOfTheirOwnFormAndDeepValuesAreLeftAlone) {
    const std::vector<std::string> values = {
        // The class reads its own form; rewritten by the pattern rule it would still hold
        // "raw:" but it is not ours to change.
        custom("Raw", "raw:" + phpString(kOld)),
        // Beyond the nesting cap, inside a string that is itself deep down.
        nestedArrays(300, phpString(nestedArrays(300, phpString(kOld)))),
    };
    std::vector<std::string> outputs;
    for (const std::string& value : values) outputs.push_back(SearchReplace::replaceURLInValue(value, kOld, kNew));
    EXPECT_EQ(outputs, values);
    for (const auto& answer : test::phpUnserialize(outputs)) EXPECT_TRUE(answer);
}

TEST(SerializedValuePhpTest, DeepValuesInADumpAreCountedForTheLog) {
    // In the dump tool's escaped form.
    std::string deep;
    for (char c : nestedArrays(600, phpString(kOld))) deep += c == '"' ? std::string("\\\"") : std::string(1, c);
    const std::string dump = "INSERT INTO `wp_options` VALUES (1,'deep','" + deep + "'),(2,'home','" + kOld +
                             "'),(3,'deep2','" + deep + "');\n";
    std::string out;
    DumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); });
    stream.write(dump);
    stream.finish();
    EXPECT_EQ(stream.valuesTooDeep(), 2u);
    EXPECT_EQ(out, "INSERT INTO `wp_options` VALUES (1,'deep','" + deep + "'),(2,'home','" + kNew + "'),(3,'deep2','" +
                       deep + "');\n");
    EXPECT_EQ(SearchReplace::tooDeepLogLine(2),
              "Left 2 serialized values unchanged: they hold the address nested too deeply to rewrite safely");
}

}  // namespace
}  // namespace qvrn
