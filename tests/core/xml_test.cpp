/*
 * Tests the callback-driven XML scanner by recording each start, text and end callback as one
 * string in a vector reached through the scanner's user pointer, then comparing whole sequences.
 * scan opens a scanner over a memory buffer, installs the three handlers, parses, closes, and
 * checks that the count of tracked blocks is back where it started. Further tests cover malformed
 * tags, absent callbacks and a second parse, file input and the error callback in a child process,
 * argument checks, and the open line in the debug log.
 */
#include "framework/core/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/support/child.h"

namespace {

using Events = std::vector<std::string>;

// Each pair becomes " name=value" with a leading blank, so an element without attributes adds
// nothing; for example, count 2 with names x, y and values 1, 2 gives " x=1 y=2".
std::string attributes(int32_t count, char** names, char** values) {
    std::string s;
    for (int32_t i = 0; i < count; ++i) s += std::string(" ") + names[i] + "=" + values[i];
    return s;
}

// The user pointer must be the Events vector passed to SYS_XMLSetHandlers, because the cast trusts
// it.
void on_start(SYS_XML_t* xml, const char* name, int32_t count, char** names, char** values) {
    static_cast<Events*>(xml->user)->push_back("start " + std::string(name) +
                                               attributes(count, names, values));
}
// The text is wrapped in single quotes, so empty text shows as '' and leading or trailing
// whitespace stays visible in a failure message.
void on_text(SYS_XML_t* xml, const char* name, int32_t count, char** names, char** values, const char* text) {
    static_cast<Events*>(xml->user)->push_back("text " + std::string(name) +
                                               attributes(count, names, values) + " '" + text + "'");
}
void on_end(SYS_XML_t* xml, const char* name) {
    static_cast<Events*>(xml->user)->push_back("end " + std::string(name));
}

// Scans the text with all three callbacks; the scanner leaves no tracked block behind.
Events scan(const std::string& input) {
    Events events;
    // The count is taken before opening, so a block left by open, parse or close shows up as a
    // difference.
    int32_t live = sys_mem_live_count();
    SYS_XML_t* xml = SYS_XMLOpen(SYS_XML_MEMORY, input.c_str());
    EXPECT_NE(xml, nullptr);
    // When open fails, the function returns no events, so the case fails on comparison instead of
    // using a null scanner.
    if (!xml) return events;
    EXPECT_EQ(SYS_XMLSetHandlers(xml, on_start, on_text, on_end, &events), 0);
    EXPECT_EQ(SYS_XMLParse(xml), 0);
    EXPECT_EQ(SYS_XMLClose(xml), 0);
    EXPECT_EQ(sys_mem_live_count(), live) << input;
    return events;
}

struct Case {
    const char* input;
    Events expect;
};

TEST(Xml, EventSequences) {
    const Case cases[] = {
        // The word behind the empty element is not reported: only the text behind a start tag is.
        {"<a x=\"1\" y = \"2\"><b/>hi</a>",
         {"start a x=1 y=2", "text a x=1 y=2 ''", "start b", "end b", "end a"}},
        {"<?xml version=\"1.0\"?>\n<w id=\"3\">ok</w>", {"start w id=3", "text w id=3 'ok'", "end w"}},
        // Two texts of different lengths: no left-over characters of the longer one.
        {"<a>a much longer text</a><b>xy</b>",
         {"start a", "text a 'a much longer text'", "end a", "start b", "text b 'xy'", "end b"}},
        {"<set>\n  <i n=\"1\"/>\n  <i n=\"2\" />\n\t<i\tn=\"3\"/>\n</set>",
         {"start set", "text set '\n  '", "start i n=1", "end i", "start i n=2", "end i", "start i n=3",
          "end i", "end set"}},
        // Blanks, tabs and line ends around the name and "=" are dropped; entities stay as written.
        {"<a\n\tlong name\t=\n\"&amp;\"\r\nk=\"\"/>", {"start a long name=&amp; k=", "end a"}},
        {"<a>text to the end", {"start a"}},
        {"</only x=\"1\">", {"end only"}},
        {"plain text, no tag", {}},
        {"<a x=\"1\"", {}},  // "<" without ">": the scan ends quietly
        {"<>", {"start "}},
        // Words without "=" (a comment) end the attribute list; single quotes are not quotes.
        {"<!-- note a=\"1\" here --><c v='2'>t</c>",
         {"start !-- note a=1", "text !-- note a=1 ''", "start c", "text c 't'", "end c"}},
    };
    // The input is streamed into the failure message so the failing row can be identified.
    for (const Case& c : cases) EXPECT_EQ(scan(c.input), c.expect) << c.input;
}

// Tags that end in the middle of an attribute: nothing is read past the tag or the text.
TEST(Xml, MalformedInputIsCrashFree) {
    // The only requirements for these inputs are that the scan finishes and that every event
    // string stays under 64 characters.
    const char* const inputs[] = {
        "<a x>",
        "<a x=>",
        "<a x=\">",
        "<a x=\"1>",
        "<a =\"\">",
        "<a \"\"=>",
        "<a x=\"1\"y=\"2\">",
        "<a x=\"1\" =>",
        "< / >",
        "</>",
        "<<<>>>",
        "<a/",
        "<a x=\"1\"/",
        "<a x=\"\"\"\">",
        "<?",
        "<?>",
        "<\t\r\n>",
        "<a = = = \">\"",
    };
    for (const char* input : inputs) {
        Events events = scan(input);
        // All inputs are far shorter than 64 characters, so a longer event would mean bytes were
        // read beyond the tag or the buffer.
        for (const std::string& e : events) EXPECT_LT(e.size(), 64u) << input;
    }
    // This input ran above only for absence of a crash; here its exact result is pinned: a quote
    // closing a value also ends that attribute, even without a blank before the next one.
    EXPECT_EQ(scan("<a x=\"1\"y=\"2\">"), (Events{"start a x=1 y=2"}));
}

TEST(Xml, CallbacksAreOptional) {
    Events events;
    SYS_XML_t* xml = SYS_XMLOpen(SYS_XML_MEMORY, "<a x=\"1\">t</a><b/>");
    ASSERT_NE(xml, nullptr);
    // The start and text handlers are null, and only the end handler fires.
    EXPECT_EQ(SYS_XMLSetHandlers(xml, nullptr, nullptr, on_end, &events), 0);
    EXPECT_EQ(SYS_XMLParse(xml), 0);
    EXPECT_EQ(events, (Events{"end a", "end b"}));
    // The vector is not cleared, so reaching 4 events proves the second parse produced the same
    // two end events again.
    EXPECT_EQ(SYS_XMLParse(xml), 0);  // a second parse starts again at the beginning
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(SYS_XMLClose(xml), 0);
}

// A file of the file layer; a missing one gives the file layer's code and reaches the error
// callback.
TEST(Xml, FromFiles) {
    // The child process isolates the error callback, the written files and the error state; each
    // failed check returns its own exit code.
    auto r = vxtest::run_child([] {
        static std::string heard;
        // The lambda captures nothing so that it converts to a plain function pointer, which is
        // why the result goes into a static string.
        SYS_SetErrorCallback([](int32_t code, const char* path) -> int32_t {
            heard = std::to_string(code) + " " + path;
            return 0;
        });
        vxtest::write_file(
            "dialog.xml",
            "<?xml version=\"1.0\"?>\n<DIALOG>\n<BUTTON ID=\"23\" TITLE=\"Close\"/>\n</DIALOG>\n");
        vxtest::write_file("empty.xml", "");
        int32_t live = sys_mem_live_count();
        Events events;
        SYS_XML_t* xml = SYS_XMLOpen(SYS_XML_FILE, "dialog.xml");
        // Opening from a file is expected to record the kind and the file name in the scanner.
        if (!xml || xml->kind != SYS_XML_FILE || std::string(xml->file_name) != "dialog.xml") return 1;
        SYS_XMLSetHandlers(xml, on_start, on_text, on_end, &events);
        if (SYS_XMLParse(xml) != 0 || SYS_XMLClose(xml) != 0) return 2;
        if (events != Events{"start DIALOG", "text DIALOG '\n'", "start BUTTON ID=23 TITLE=Close",
                             "end BUTTON", "end DIALOG"})
            return 3;
        // An empty file opens and parses without error even though no handlers are set.
        xml = SYS_XMLOpen(SYS_XML_FILE, "empty.xml");
        if (!xml || SYS_XMLParse(xml) != 0 || SYS_XMLClose(xml) != 0) return 4;
        if (SYS_XMLOpen(SYS_XML_FILE, "missing.xml") != nullptr) return 5;
        // The callback receives the numeric code and the path, and the error code seen afterwards
        // is ERR_NO_HANDLER.
        if (SYS_GetError() != ERR_NO_HANDLER || heard != "11 missing.xml") return 6;
        return sys_mem_live_count() == live ? 0 : 7;
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Each entry point is expected to reject a kind of 2, a null text or a null scanner with nullptr
// or -1 and to set ERR_INVALID_ARGUMENT.
TEST(Xml, ArgumentErrors) {
    EXPECT_EQ(SYS_XMLOpen(2, "<a/>"), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_XMLOpen(SYS_XML_MEMORY, nullptr), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_XMLSetHandlers(nullptr, on_start, on_text, on_end, nullptr), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_XMLParse(nullptr), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_XMLClose(nullptr), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

TEST(Xml, OpenLogLineWithDebugXml) {
    auto r = vxtest::run_child([] {
        char arg0[] = "prog", arg1[] = "-v", arg2[] = "-debug-xml";
        char* argv[] = {arg0, arg1, arg2};
        // The -v and -debug-xml arguments are passed in so that opening a scanner writes its debug
        // line to the log file set next.
        SYS_CfgAddArgs(3, argv);
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        SYS_XMLClose(SYS_XMLOpen(SYS_XML_MEMORY, "<a/>"));
        SYS_LogDone();
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    // mask replaces the file, line, function and pointer value with fixed markers, so the expected
    // line does not depend on the build or the run.
    EXPECT_NE(vxtest::mask(r.file("debug.log")).find("[xml][F:L:f()] open input buffer: 0xADDR\n"),
              std::string::npos)
        << r.file("debug.log");
}

}  // namespace
