#include "copy/PVQuarantineManager.h"
#include "copy/PVRichText.h"

#include "platform/files/Attributes.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using TextRun = PVRichText::Run;

TEST(RichText, ReadsTheSubsetOfRtfThatTheTemplatesUse) {
    const struct {
        const char* rtf;
        std::vector<TextRun> runs;
    } cases[] = {
        {R"({\rtf1\ansi{\fonttbl{\f0 Sans;}}\fs40\b Title\b0\fs24\par Body})",
         {{.text = "Title", .bold = true, .pointSize = 20}, {.text = "\nBody"}}},
        {R"({\rtf1 \i slanted\i0  \'a9 \u8364? \{\}\\ {\*\generator hidden}end\line})",
         {{.text = "slanted", .italic = true}, {.text = " \xc2\xa9 \xe2\x82\xac {}\\ end\n"}}},
        {R"({\rtf1 before\tab after})", {{.text = "before\tafter"}}},
    };
    for (const auto& test : cases) {
        const PVRichText text = must(PVRichText::parseRTF(test.rtf));
        EXPECT_EQ(text.runs(), test.runs) << test.rtf;
        EXPECT_EQ(must(PVRichText::fromValue(text.value())).runs(), test.runs) << test.rtf;
    }
    for (const char* broken :
         {"plain text", R"({\rtf1 unended)", R"({\rtf1 }})", R"({\rtf1 \'zz})"})
        EXPECT_FALSE(PVRichText::parseRTF(broken)) << broken;
}

TEST(RichText, APlaceholderIsReplacedWhereverItStands) {
    PVRichText text = must(PVRichText::parseRTF(R"({\rtf1 %Year@ and \b %Year@\b0})"));
    text.replaceAll("%Year@", "2026 %Year@");
    EXPECT_EQ(text.plainText(), "2026 %Year@ and 2026 %Year@");
}

/// The relocated items of this computer, with the document renderer as it is installed.
class SummaryDocument : public testing::Test {
protected:
    static PVQuarantineManager& manager() { return PVQuarantineManager::sharedManager(); }
    static Path folder() { return "/Users/Shared/Relocated Items/"; }
    static Path document() { return folder() / Path("Quarantine.lpdf/en.lproj/Quarantine.pdf"); }

    std::string textOf(const Path& pdf) const {
        std::string text;
        const Process::Exit exit =
            must(Process::run({.program = HostPath("/usr/bin/pdftotext"),
                               .arguments = {must(files::hostPath(pdf)).bytes, "-"},
                               .onOutput = [&](std::string_view bytes) { text += bytes; }}));
        EXPECT_TRUE(exit.succeeded());
        return text;
    }

    SummaryDocument() {
        // The renderer opens this computer as a system root.
        must(files::createFolders("/System/Library/Basework/"));
        must(files::createFolders("/private/var/db/dslocal/"));
        putFile("/System/Library/Basework/SystemVersion.plist",
                "<plist><dict><key>ProductVersion</key><string>14.1</string></dict></plist>");
    }

    ScratchRoot m_root;
};

TEST_F(SummaryDocument, TellsTheReasonsSeenAndTheFilesThatFailedInOrder) {
    must(files::createFolders(folder()));
    manager().setSeenReasons(PVQuarantineReason::Configuration | PVQuarantineReason::Incompatible);
    manager().generateSummaryDocument(folder(), {Error("Copy", 1, "Alpha failed"),
                                                 Error("Copy", 2, "Gamma failed"),
                                                 Error("Copy", 1, "Beta failed")});

    const std::string text = textOf(document());
    EXPECT_FALSE(text.contains("Security"));
    EXPECT_FALSE(text.contains("Gamma"));
    const auto at = [&](std::string_view piece) { return text.find(piece); };
    ASSERT_NE(at("About Relocated Items"), std::string::npos);
    // The section titles of the settings and of the applications, which the PDF's ligatures
    // would hide from a plain search.
    EXPECT_LT(at("About Relocated Items"), at("guration\nThese settings"));
    EXPECT_LT(at("guration\nThese settings"), at("Compatibility"));
    EXPECT_LT(at("Compatibility"), at("Alpha failed\nBeta failed"));
    EXPECT_LT(at("Beta failed"), at("Portavo"));
    EXPECT_FALSE(text.contains("%Year@"));
    EXPECT_FALSE(text.contains("%FileErrors@"));

    const Path package = folder() / Path("Quarantine.lpdf/");
    EXPECT_EQ(must(files::status(package)).owner, (files::Owner{0, 80}));
    EXPECT_TRUE(files::exists(package / Path("Info.plist")));
    EXPECT_TRUE(files::exists(package / Path("en.lproj/InfoPlist.strings")));
    EXPECT_TRUE(files::attribute(folder(), ReasonFlagsXATTR));
    EXPECT_FALSE(manager().pdfQPCConnection());
}

TEST_F(SummaryDocument, NothingIsWrittenWhenThereIsNothingToTell) {
    must(files::createFolders(folder()));
    manager().setSeenReasons(PVQuarantineReason::None);
    manager().generateSummaryDocument(folder(), {Error("Copy", 2, "not a file")});
    EXPECT_TRUE(must(files::list(folder())).empty());
}

TEST_F(SummaryDocument, WithoutARendererTheFolderIsStillMarked) {
    must(files::createFolders("/tools/"));
    putFile("/tools/portavo-render", "#!/bin/sh\nexit 1\n", 0755);
    installation::setExtraToolFolder(m_root.hostPath() / "tools");
    must(files::createFolders(folder()));
    manager().setSeenReasons(PVQuarantineReason::Security);
    const LogCapture log;

    manager().generateSummaryDocument(folder(), {});
    EXPECT_FALSE(files::exists(document()));
    EXPECT_TRUE(log.contains("Failed to render Quarantine.pdf."));
    EXPECT_TRUE(files::attribute(folder(), ReasonFlagsXATTR));
}

} // namespace
} // namespace portavo::test
