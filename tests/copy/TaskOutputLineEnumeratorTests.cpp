/*
 * Reads a running tool's output line by line and checks which lines are given, how a transformer
 * changes them and what becomes of the tool when the reader is let go. Each test installs a shell
 * script, creates an enumerator for it, which is empty if the tool cannot start, and pulls lines
 * with nextObject() until none comes.
 */
#include "copy/TaskOutputLineEnumerator.h"

#include "engine/PVValueTransformer.h"
#include "platform/system/Installation.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using Lines = std::vector<std::string>;

class LineEnumerator : public testing::Test {
protected:
    LineEnumerator() {
        must(files::createFolder("/tools"));
        installation::setExtraToolFolder(m_root.hostPath() / "tools");
    }

    static void installTool(const std::string& script) {
        putFile("/tools/tool", "#!/bin/sh\n" + script, 0755);
    }

    // An empty line is still a value, so it does not end the loop; only the missing value does.
    static Lines allLines(TaskOutputLineEnumerator& lines) {
        Lines all;
        while (std::optional<std::string> line = lines.nextObject())
            all.push_back(*line);
        return all;
    }

    ScratchRoot m_root;
};

TEST_F(LineEnumerator, GivesEachWholeUtf8LineAndPassesOverTheRest) {
    const struct {
        // Handed to printf, which turns the escapes into bytes. In "a\nb" the "b" has no newline
        // and is dropped, a carriage return stays part of its line, and \377\376 is not UTF-8, so
        // that line is skipped.
        const char* output;
        Lines lines;
    } cases[] = {
        {R"(a\nb\n)", {"a", "b"}},
        {R"(a\nb)", {"a"}},
        {R"(a\r\n\n)", {"a\r", ""}},
        // The good lines after a bad one are still in the buffer when the output ends.
        {R"(a\n\377\376\nb\nc\n)", {"a", "b", "c"}},
        {"", {}},
    };
    for (const auto& test : cases) {
        installTool(fmt::format("printf '{}'", test.output));
        const auto lines = TaskOutputLineEnumerator::create("/usr/sbin/tool", std::nullopt);
        ASSERT_TRUE(lines);
        EXPECT_EQ(allLines(*lines), test.lines) << test.output;
    }
}

TEST_F(LineEnumerator, PassesItsArgumentsAndReadsMoreThanThePipeHolds) {
    // The lines add up to about 209,000 bytes, more than the 64 KiB that a pipe commonly holds, so
    // the tool can finish only if its output is read while it runs.
    installTool(R"(i=0; while [ $i -lt 20000 ]; do echo "$1 $i"; i=$((i+1)); done)");
    const auto lines = TaskOutputLineEnumerator::create("/usr/sbin/tool", Lines{"line"});
    ASSERT_TRUE(lines);
    const Lines all = allLines(*lines);
    ASSERT_EQ(all.size(), 20000u);
    EXPECT_EQ(all.back(), "line 19999");
}

// Marks each line it sees with "!" and gives none for "stop", to tell a changed line from a
// refused one.
class Shouting final : public PVValueTransformer {
public:
    std::optional<std::string> transformedValue(const Value& value) const override {
        const std::string line = value.asString().value_or("");
        if (line == "stop")
            return std::nullopt;
        return line + "!";
    }
};

TEST_F(LineEnumerator, EveryLineGoesThroughTheTransformerAndNoneEndsTheLines) {
    installTool(R"(printf 'a\nstop\nb\n')");
    const auto lines = TaskOutputLineEnumerator::create("/usr/sbin/tool", std::nullopt);
    ASSERT_TRUE(lines);
    lines->setPathTransformer(std::make_shared<Shouting>());
    EXPECT_EQ(lines->nextObject(), "a!");
    // The transformer's none is handed on as it is, so a caller takes it for the end although "b"
    // is still to come.
    EXPECT_EQ(lines->nextObject(), std::nullopt);
}

TEST_F(LineEnumerator, ThereIsNoneForAToolThatCannotStart) {
    EXPECT_FALSE(TaskOutputLineEnumerator::create("", std::nullopt));
    EXPECT_FALSE(TaskOutputLineEnumerator::create("/usr/sbin/missing", std::nullopt));
}

TEST_F(LineEnumerator, LettingGoEndsAToolThatStillWrites) {
    // The script loops for ever and ends only through its trap. It sees the host's paths, hence
    // PORTAVO_ROOT in front of the file name.
    installTool(
        R"(trap 'touch "$PORTAVO_ROOT/tools/ended"; exit 0' TERM; while :; do echo more; done)");
    {
        const auto lines = TaskOutputLineEnumerator::create("/usr/sbin/tool", std::nullopt);
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->nextObject(), "more");
    }
    // Checked at once, without waiting: letting go must not return before the tool has ended.
    EXPECT_TRUE(files::exists("/tools/ended"));
}

} // namespace
} // namespace portavo::test
