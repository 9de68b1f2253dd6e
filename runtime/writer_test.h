// A fixture that points every output channel at captures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/log.h"
#include "runtime/writer.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"

// The line after its "YYYY-MM-DDThh:mm:ss " timestamp, or a marker when the
// line does not start with one.
// (Matched by hand: std::regex trips a false warning of the sanitizer build.)
inline bool MatchesPattern(const std::string &text, size_t at, const char *pattern) {
    for (size_t i = 0; pattern[i] != '\0'; ++i) {
        if (at + i >= text.size()) return false;
        char c = text[at + i];
        if (pattern[i] == '9' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return true;
}

inline std::string AfterTimestamp(const std::string &line) {
    static const char kStamp[] = "9999-99-99T99:99:99 ";
    if (!MatchesPattern(line, 0, kStamp)) return "<no timestamp> " + line;
    return line.substr(sizeof kStamp - 1);
}

// Application "zav-dump" version 2.0.2; log, status and plain output captured.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_RC(0u, AppOutputInit("/usr/bin/zav-dump", 0x02000002u));
        OutWriterSet(CaptureWrite, &out_);
        LogAppWriterSet(CaptureWrite, &log_);
        LogLibWriterSet(CaptureWrite, &lib_);
        StatusAppWriterSet(CaptureWrite, &status_);
        StatusLibWriterSet(CaptureWrite, &status_lib_);
    }
    void TearDown() override {
        // No channel may keep pointing at the captures.
        OutUseStdout();
        LogInit();
        StatusInit();
    }

    Capture out_, log_, lib_, status_, status_lib_;
};
