/*
 * Runs the CMake embedding script as a child process on a short text, then reads back the C++
 * source it generates. One test looks for the exact byte list and the stored size; the other
 * expects a failing exit status and no source at all. The input and output names within a test's
 * directory are fixed, so successive runs there reuse them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

struct EmbedResult {
    bool ok;
    std::string source;
};

// Runs the embedding step on the bytes given.
EmbedResult Embed(const TestTempDir &tmp, const std::string &text) {
    {
        // The inner scope closes the stream, so the bytes are on disk before the child process
        // opens the file.
        std::ofstream in(tmp / "in.txt", std::ios::binary);
        in << text;
    }
    std::string cmd = std::string("\"") + ZAV_CMAKE_COMMAND + "\" -DINPUT=" + (tmp / "in.txt") +
                      " -DOUTPUT=" + (tmp / "out.cpp") + " -P \"" + ZAV_EMBED_SCRIPT +
                      "\" >/dev/null 2>&1";
    // Several runs may share a directory, so an earlier output has to go first, or a refused input
    // would appear to have produced it.
    std::remove((tmp / "out.cpp").c_str());
    bool ok = std::system(cmd.c_str()) == 0;
    // If the script wrote no file, nothing is copied and source stays empty, which the refusal
    // test relies on.
    std::ifstream out(tmp / "out.cpp", std::ios::binary);
    std::stringstream ss;
    ss << out.rdbuf();
    return {ok, ss.str()};
}

TEST(EmbedSchema, LineBreaksBecomeBlanksAndTheCountIsStored) {
    TestTempDir tmp;
    // The 13 input bytes become 12, because the pair \r\n turns into a single blank.
    EmbedResult r = Embed(tmp, "a;\nb\r\n/* c */");
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.source.find("0x61,0x3b,0x20,0x62,0x20,0x2f,0x2a,0x20,0x63,0x20,0x2a,0x2f,"),
              std::string::npos)
        << r.source;
    EXPECT_NE(r.source.find("ZAVSchemaTextSize = 12u;"), std::string::npos) << r.source;
}

TEST(EmbedSchema, RefusesWhatWouldChangeTheText) {
    TestTempDir tmp;
    // The explicit length 3 keeps the NUL inside the string. A line comment is refused because,
    // with its line break turned into a blank, it would swallow the text after it.
    for (const std::string &bad :
         {std::string("a\0b", 3), std::string("caf\xc3\xa9;"), std::string("a; // b")}) {
        EmbedResult r = Embed(tmp, bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.source, "") << bad;
    }
}

}  // namespace
